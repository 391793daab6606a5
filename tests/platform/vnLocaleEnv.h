// Test helper: sets the locale environment variables for one test and restores them (and the
// platform's view of the process locale) afterwards.
#pragma once
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/vnText.h"

namespace vantle {

class TLocaleEnv {
 public:
  TLocaleEnv() {
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LC_NUMERIC", "LANG", "TZ"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  TLocaleEnv(const TLocaleEnv&) = delete;
  TLocaleEnv& operator=(const TLocaleEnv&) = delete;
  ~TLocaleEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    ReloadProcessLocale();
  }
  // Sets the four locale variables (null = unset) and makes the platform read them again.
  void Set(const char* lcAll, const char* lcCollate = nullptr, const char* lcNumeric = nullptr,
           const char* lang = nullptr) {
    Put("LC_ALL", lcAll);
    Put("LC_COLLATE", lcCollate);
    Put("LC_NUMERIC", lcNumeric);
    Put("LANG", lang);
    ReloadProcessLocale();
  }
  static void Put(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // values to restore
};

}  // namespace vantle
