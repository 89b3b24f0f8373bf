#pragma once
// What the launcher would refuse or misread in the values of an info page. The rules themselves
// live with the component and the launcher; these functions only put them into words for the
// publisher.

#include <optional>
#include <string>
#include <string_view>

namespace publish {

// Why the component would not fetch `url` (an update or an info page), or nullopt when it
// would: it only connects to http://HOST/PATH on port 80.
std::optional<std::string> AddressProblem(std::string_view url);

// Why the launcher would refuse to store an update under the client file name `name`, or
// nullopt when it would store it.
std::optional<std::string> ClientFileProblem(std::string_view name);

// How the launcher would misread `version`, or nullopt when it is dotted whole numbers.
std::optional<std::string> VersionProblem(std::string_view version);

}  // namespace publish
