#pragma once
// A small parser for "--name VALUE" (or "--name=VALUE") options and positional arguments.

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/Commands.h"

namespace publish {

struct OptionRule {
  std::string_view name;  // with the leading "--"
  bool required = false;
  bool repeatable = false;
};

class Options {
 public:
  // `positional` names the one positional argument a command takes ("FILE"), or is empty when it
  // takes none. Throws UsageError for an unknown option, a missing value or argument, a repeated
  // option that is not repeatable. "--help" anywhere stops the checks: see Help().
  Options(Args args, std::initializer_list<OptionRule> rules, std::string_view positional = {});

  bool Help() const { return help_; }
  bool Has(std::string_view name) const { return values_.contains(std::string(name)); }
  // The value, or "" when the option was not given.
  std::string Get(std::string_view name) const;
  std::vector<std::string> GetAll(std::string_view name) const;
  const std::string& Positional() const { return positional_; }

 private:
  bool help_ = false;
  std::map<std::string, std::vector<std::string>> values_;
  std::string positional_;
};

}  // namespace publish
