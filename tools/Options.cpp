/*
 * Parses a subcommand's arguments by the rules it passes in, with at most one positional argument.
 * The constructor does all the checking and throws UsageError, so Get and GetAll only look values
 * up. A help option ends parsing before the checks for missing arguments, so callers must test
 * Help() before they use any value.
 */
#include "tools/Options.h"

#include <algorithm>

namespace publish {

Options::Options(Args args, std::initializer_list<OptionRule> rules, std::string_view positional) {
  bool havePositional = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      help_ = true;
      return;
    }
    if (!arg.starts_with("--")) {
      if (positional.empty() || havePositional)
        throw UsageError("unexpected argument '" + arg + "'");
      positional_ = arg;
      havePositional = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    // The first "=" splits the argument: "--a=b=c" gives the value "b=c". Without one, substr
    // takes the whole argument as the name.
    const std::string name = arg.substr(0, equals);
    const auto rule = std::find_if(rules.begin(), rules.end(),
                                   [&](const OptionRule& s) { return s.name == name; });
    if (rule == rules.end()) throw UsageError("unknown option " + name);
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else {
      if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
      // Takes the next argument as it stands, even if it starts with "--", and skips it in the
      // loop.
      value = args[++i];
    }
    auto& slot = values_[name];
    if (!slot.empty() && !rule->repeatable) throw UsageError(name + " is given twice");
    slot.push_back(std::move(value));
  }
  for (const OptionRule& rule : rules) {
    if (rule.required && !Has(rule.name)) throw UsageError(std::string(rule.name) + " is missing");
  }
  if (!positional.empty() && !havePositional)
    throw UsageError(std::string(positional) + " is missing");
}

std::string Options::Get(std::string_view name) const {
  const auto it = values_.find(std::string(name));
  return it == values_.end() ? std::string() : it->second.front();
}

std::vector<std::string> Options::GetAll(std::string_view name) const {
  const auto it = values_.find(std::string(name));
  return it == values_.end() ? std::vector<std::string>() : it->second;
}

}  // namespace publish
