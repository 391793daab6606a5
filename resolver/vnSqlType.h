// Declared SQL type names (as CREATE TABLE gives them, or as a catalog prints them) mapped to
// TSqlType, word by word: "VARCHAR(20)", "character varying(20)", "NUMERIC(10,2)", "BIGINT",
// "timestamp without time zone". The first word that names a type decides; a timestamp word
// anywhere wins over "time" (so "time with time zone" and "timestamp ..." part). A name no word of
// which is known maps to Kind::Unknown, which the provider types by the values it sees.
#pragma once

#include <string_view>

#include "vnDatabase.h"

namespace vantle::resolver {

TSqlType ParseDeclaredType(std::string_view declared);

}  // namespace vantle::resolver
