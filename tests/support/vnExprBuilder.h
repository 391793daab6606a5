// Test support: builds expression blocks the way a host's parser lays them out, so that tests of
// the evaluator, of constraints, defaults and filters can state trees instead of byte offsets.
//
// Nodes are collected as a graph and laid out by Build: the root first (node offset 0), the other
// nodes in depth-first order after it, each node once (a node used twice is shared, not copied),
// then the literal pool. Builds are O(nodes + literal bytes). Blocks are limited to 65 535 bytes.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "vantle/vnRecords.h"

namespace vantle::test {

using TNodeId = uint32_t;
constexpr TNodeId noNode = 0xFFFFFFFF;

class TExprBuilder {
 public:
  // ---- leaves ----
  TNodeId Null();
  TNodeId True();
  TNodeId Field(uint16_t fieldNo, std::string_view name = "F");
  // A constant of any type code with the given literal bytes and node size.
  TNodeId Const(uint16_t type, const void* data, size_t length, uint16_t size);
  TNodeId Text(std::string_view text);  // type 1, size length + 1, exactly those bytes
  TNodeId Wide(std::u16string_view text);
  TNodeId Bool(bool v);
  TNodeId Int16(int16_t v);
  TNodeId Int32(int32_t v);
  TNodeId Int64(int64_t v);
  TNodeId UInt16(uint16_t v);
  TNodeId UInt32(uint32_t v);
  TNodeId UInt64(uint64_t v);
  TNodeId Float(double v);
  TNodeId Bcd(const DSBcd& v);          // the first 18 bytes of the record, as hosts send them
  TNodeId Date(int32_t dayNumber);      // type 2
  TNodeId Time(int32_t msOfDay);        // type 10
  TNodeId DateTime(double msSinceDay0); // type 11

  // ---- inner nodes ----
  TNodeId Unary(uint32_t op, TNodeId operand);
  TNodeId Binary(uint32_t op, TNodeId left, TNodeId right);
  TNodeId Compare(uint32_t op, TNodeId left, TNodeId right, bool ignoreCase = false, uint16_t partial = 0);
  // A list node with one element per item, in order (no items: an empty list).
  TNodeId List(std::initializer_list<TNodeId> items);
  TNodeId List(const std::vector<TNodeId>& items);
  // The chain of list elements alone (its first element node), without a list node above it.
  TNodeId Chain(std::initializer_list<TNodeId> items);
  // A function node whose argument list holds args; FuncNoArgs has argument offset 0.
  TNodeId Func(std::string_view name, std::initializer_list<TNodeId> args);
  TNodeId FuncNoArgs(std::string_view name);
  // A function node whose argument offset points at any node (a null node, say).
  TNodeId FuncOn(std::string_view name, TNodeId argNode);
  // A node of any class with raw bytes after the class byte (for classes evaluation refuses).
  TNodeId Raw(uint8_t nodeClass, uint32_t op, uint16_t length);

  // The block with root at node offset 0.
  std::vector<uint8_t> Build(TNodeId root) const;

 private:
  struct TNode {
    uint8_t cls;                   // node class
    uint32_t op;                   // operator (classes 1, 2, 3)
    uint16_t length;               // bytes of the node
    std::vector<std::pair<uint16_t, uint16_t>> words;  // (byte position, value) of u16 fields
    std::vector<std::pair<uint16_t, TNodeId>> links;  // (byte position, node) of node offsets
    std::vector<std::pair<uint16_t, uint32_t>> lits;  // (byte position, literal offset)
  };
  TNodeId Add(TNode n);
  uint32_t Literal(const void* data, size_t length);
  TNodeId ListFrom(const TNodeId* items, size_t count);
  TNodeId ChainFrom(const TNodeId* items, size_t count);

  std::vector<TNode> nodes_;      // every node made so far
  std::vector<uint8_t> literals_; // the literal pool
};

// The stored value of a constraint or default parameter: message length, field number, one
// unread byte, the message with its NUL, then the block.
std::vector<uint8_t> ExprParamValue(std::string_view message, uint32_t fieldNo, const std::vector<uint8_t>& block);

// A decimal record from text through the platform (for building BCD literals and fields).
DSBcd BcdOf(std::string_view text);

}  // namespace vantle::test
