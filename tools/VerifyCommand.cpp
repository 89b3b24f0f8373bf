// verify: checks a signed file against trusted public keys, and optionally the info page's signed
// release statement against that file, leaving both exactly as they are. The checks are the
// launcher's own (platform::CheckSignature, platform::TrustedSigner) on a file that is only read:
// the launcher's check of a download also strips the block and changes the mode, which a
// publisher's copy must not suffer.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Signature.h"
#include "platform/Text.h"
#include "tools/Commands.h"
#include "tools/FileIo.h"
#include "tools/InfoPageWriter.h"
#include "tools/Keys.h"
#include "tools/Options.h"
#include "tools/UpdateFile.h"
#include "webupdate/InfoPage.h"
#include "webupdate/ReleasePage.h"
#include "webupdate/ReleasePlatform.h"
#include "webupdate/WebUpdate.h"

namespace publish {
namespace {

// The exit statuses promised here depend on the kind of exception: a failed check or unreadable
// file is thrown as ToolError, a wrong command line as UsageError.
constexpr const char* kHelp = R"(Usage: orvo-publish verify --trust KEY.pub.pem [--trust ...] FILE
       orvo-publish verify --trust KEY.pub.pem [--trust ...] --page PAGE [--product NAME] FILE

Checks the signature block at the end of FILE the way the launcher does before it runs an
update, without changing FILE. Succeeds when the block is signed by one of the trusted keys and
matches the file's content.

With --page, also checks the info page's signed release statement against FILE, as the update
component does before it downloads: the statement's signature by a trusted key, the file's own
signature, its size and SHA-512 as the page states them, and the page's expiry. Prints what the
page states (product, version, platform, file, size, expiry, signer), then one line per check,
and fails when any check fails. Neither file is changed.

Options:
  --trust FILE    a PEM file with one or more Ed25519 public keys; may be given more than once
  --page FILE     the info page (as written by 'orvo-publish page') that offers FILE
  --product NAME  with --page: the product the launcher is built for (ORVO_PRODUCT_NAME); the
                  page must name exactly this product, letter case included

Exit status: 0 verified, 1 a check failed (or a file cannot be read), 2 wrong command line.
)";

// The page's values read by the component's own parser with its default tag names, so that the
// check sees exactly what a launcher sees (a later line of the same tag wins, for instance).
webupdate::InfoValues ReadPage(const std::string& path) {
  // A default TTagInfo supplies the tag names, so a page written with other names would look as if
  // its values were missing.
  return webupdate::ParseInfoLines(webupdate::SplitLines(ReadWholeFile(path)), TTagInfo().Names());
}

// Shared wording for the checks that tell a missing tag from a malformed one.
std::string Missing(std::string_view tag) {
  return "the page carries no " + std::string(tag);
}

// Each check gives what it found when it holds, or why it does not.
struct Outcome {
  // Printed after "ok, "; it is left empty when the check fails.
  std::string found;
  std::optional<std::string> problem;
};

// Holds and Fails are the two ways the checks build an Outcome, so a set `problem` is what marks a
// failure and `found` is never consulted for it.
Outcome Holds(std::string found) {
  return {std::move(found), std::nullopt};
}
Outcome Fails(std::string problem) {
  return {{}, std::move(problem)};
}

// The trusted key that signed the page's statement as the page states it (any value changed after
// signing breaks the signature), or nullopt.
std::optional<platform::Ed25519PublicKey> StatementSigner(const webupdate::InfoValues& page,
                                                          const TrustedKeys& trusted) {
  // A missing or malformed signature gives nullopt just like one by an unknown key.
  // CheckStatementSignature tells these cases apart; PrintStatement does not need to.
  const auto signature = webupdate::FromHex<64>(page.signature);
  if (!signature) return std::nullopt;
  // The message is rebuilt from the values on the page, not from the file, so this proves only
  // what the page says. CheckSize and CheckSha512 tie those values to the file.
  const std::string message = webupdate::CanonicalMessage(webupdate::StatementOf(page));
  return platform::TrustedSigner(trusted.keys, message, *signature);
}

// Goes from the plainest fault to the subtlest: no tag, wrong form, then no trusted key. That way
// the message names the actual cause.
Outcome CheckStatementSignature(const webupdate::InfoValues& page, const TrustedKeys& trusted) {
  if (page.signature.empty()) return Fails(Missing(tagname::kSignature));
  if (!webupdate::FromHex<64>(page.signature))
    return Fails("wuSignature is not 128 lower-case hexadecimal digits");
  // With a signature of the right form, an empty result can only mean that none of the trusted
  // keys matches these values.
  if (const auto signer = StatementSigner(page, trusted))
    return Holds("signed by " + platform::ToHex(*signer));
  return Fails(
      "no trusted key signed the statement as the page states it (product, version, platform, "
      "file, size, sha512, expires, parameters, rollout)");
}

Outcome CheckSize(const webupdate::InfoValues& page, const std::string& file,
                  const UpdateFileFacts& facts) {
  if (page.size.empty()) return Fails(Missing(tagname::kSize));
  // ParseSize gives nothing for text that is not a size in the accepted range, so the number below
  // can be cast to an unsigned type without changing it.
  const auto size = webupdate::ParseSize(page.size);
  if (!size) return Fails("wuSize \"" + page.size + "\" is not a size of 1 to 2147483647 bytes");
  // Compares with the size of the whole file, signature block included, as the page command states
  // it.
  if (static_cast<std::uint64_t>(*size) != facts.file.size)
    return Fails("the page states " + page.size + " bytes, " + file + " has " +
                 std::to_string(facts.file.size));
  return Holds(page.size + " bytes");
}

Outcome CheckSha512(const webupdate::InfoValues& page, const std::string& file,
                    const UpdateFileFacts& facts) {
  if (page.sha512.empty()) return Fails(Missing(tagname::kSha512));
  // The form is checked first so that a hash in upper case is reported as malformed and not as a
  // mismatch with the file.
  if (!webupdate::FromHex<64>(page.sha512))
    return Fails("wuSHA512 is not 128 lower-case hexadecimal digits");
  // Without room for a block there is no payload hash to compare with, and the dereference below
  // would have no value.
  if (!facts.file.payloadSha512) return Fails(file + " is shorter than a signature block");
  const std::string actual = webupdate::ToHex(*facts.file.payloadSha512);
  // Comparing text is enough here, because the page's value has passed the check for form and
  // ToHex gives the file's hash in the same notation.
  if (page.sha512 != actual)
    return Fails("the page states " + page.sha512 + ", " + file +
                 " without its signature block has " + actual);
  return Holds(actual);
}

// A page without an expiry passes, with "never" as the finding; the page command only warns about
// such a page too.
Outcome CheckExpiry(const webupdate::InfoValues& page) {
  if (page.expires.empty()) return Holds("never");
  const auto expires = webupdate::ParseUtcTime(page.expires);
  if (!expires)
    return Fails("wuExpires \"" + page.expires + "\" is not a UTC time YYYY-MM-DDTHH:MM:SSZ");
  // The time is taken once, so that the comparison and the message speak of the same moment.
  const auto now = webupdate::UtcNow();
  if (webupdate::HasExpired(*expires, now))
    return Fails("the page expired at " + page.expires + " (it is now " +
                 webupdate::FormatUtcTime(now) + ")");
  return Holds("until " + page.expires);
}

// A missing platform fails here, unlike a missing expiry or rollout, which are allowed.
Outcome CheckPlatform(const webupdate::InfoValues& page) {
  if (page.platform.empty())
    return Fails(Missing(tagname::kPlatform) +
                 "; a launcher takes only a release for its platform");
  if (!webupdate::IsKnownPlatform(page.platform))
    return Fails("wuPlatform \"" + page.platform + "\" is no platform a launcher is built for");
  return Holds(page.platform);
}

Outcome CheckRollout(const webupdate::InfoValues& page) {
  // The same two levels as in the page command: the parse can fail, or succeed and find no
  // rollout. Here the second is a good result, because a release without a rollout goes to
  // everyone at once.
  const auto stated = webupdate::ParseRollout(webupdate::StatementOf(page));
  if (!stated) return Fails(stated.Reason());
  const std::optional<webupdate::Rollout>& rollout = *stated;
  if (!rollout) return Holds("none: every installation at once");
  const auto now = webupdate::UtcNow();
  // The share is a fraction that is multiplied by 100 and cut off, not rounded: 0.257 is shown as
  // 25 %, and 100 % appears only when the share is complete.
  return Holds("from " + page.rolloutStart + " over " + page.rolloutHours + " hours, " +
               std::to_string(static_cast<int>(webupdate::RolloutShare(*rollout, now) * 100)) +
               " % of installations now");
}

// The launcher compares the page's product with the one it was built for exactly, letter case
// included (webupdate's VerifyReleasePage).
Outcome CheckProduct(const webupdate::InfoValues& page, const std::string& product) {
  if (page.productName == product) return Holds("\"" + product + "\" as the launcher is built for");
  // Worked out only to explain the refusal: "Orvo" against "orvo" still fails, but the message
  // adds that just the letter case differs.
  const bool caseOnly = platform::EqualsNoCase(page.productName, product);
  return Fails("the page is for \"" + page.productName + "\", a launcher built for \"" + product +
               "\" refuses it" + (caseOnly ? " (the names differ in letter case)" : ""));
}

// What the page states, as a launcher reads it, before any check.
void PrintStatement(const webupdate::InfoValues& page, const TrustedKeys& trusted) {
  // Makes a missing value visible in the list, where an empty one would look like a printing
  // fault.
  const auto shown = [](const std::string& value) {
    return value.empty() ? std::string("(none)") : value;
  };
  // Looked up separately from the checks, so the list can show the signer by the name TrustedKeys
  // has for it, while the check below prints the key in hex.
  const auto signer = StatementSigner(page, trusted);
  std::cout << "the page states:\n"
            << "  product   \"" << page.productName << "\"\n"
            << "  version   " << shown(page.version) << "\n"
            << "  platform  " << shown(page.platform) << "\n"
            << "  file      " << shown(page.clientFileName) << "\n"
            << "  size      " << shown(page.size) << " bytes\n"
            << "  expires   " << (page.expires.empty() ? "never" : page.expires) << "\n"
            << "  signer    " << (signer ? trusted.Name(*signer) : "no trusted key") << "\n";
}

// Prints what the page states, runs every check and only then fails, so that one run shows all the
// problems. An unreadable page or file throws before anything is printed.
int VerifyPage(const std::string& pagePath, const std::string& file, const TrustedKeys& trusted,
               const std::optional<std::string>& product) {
  const webupdate::InfoValues page = ReadPage(pagePath);
  const UpdateFileFacts facts = ReadUpdateFile(file);
  // Kept in a variable because the table below uses it both for the outcome and to decide whether
  // facts.block may be read.
  const auto fileSignature =
      FileSignatureProblem(file, facts, trusted.keys, "a key that is not trusted");
  PrintStatement(page, trusted);

  // The outcomes are all computed while the table is built, and none depends on another having
  // passed; each check must therefore cope with missing or malformed values by itself. facts.block
  // is dereferenced only when the file's signature was found good.
  std::vector<std::pair<const char*, Outcome>> checks = {
      {"page signature", CheckStatementSignature(page, trusted)},
      {"file signature", fileSignature
                             ? Fails(*fileSignature)
                             : Holds("signed by " + platform::ToHex(facts.block->publicKey))},
      {"size", CheckSize(page, file, facts)},
      {"sha512", CheckSha512(page, file, facts)},
      {"expires", CheckExpiry(page)},
      {"platform", CheckPlatform(page)},
      {"rollout", CheckRollout(page)},
  };
  // Without --product there is nothing to compare with, so the table keeps 7 entries; with it
  // there are 8, and the closing count follows.
  if (product) checks.emplace_back("product", CheckProduct(page, *product));
  int failed = 0;
  for (const auto& [name, outcome] : checks) {
    if (outcome.problem) {
      ++failed;
      std::cout << name << ": FAILED: " << *outcome.problem << "\n";
    } else {
      std::cout << name << ": ok, " << outcome.found << "\n";
    }
  }
  // Two failures with --product given end as "2 of 8 checks failed". Throwing here keeps the
  // "verified" line below from being printed for a page that failed.
  if (failed > 0)
    throw ToolError(pagePath + " does not hold for " + file + ": " + std::to_string(failed) +
                    " of " + std::to_string(checks.size()) + " checks failed");
  std::cout << "verified: " << pagePath << " offers " << file << "\n";
  return 0;
}

}  // namespace

int RunVerify(Args args) {
  // --trust is required and the only repeatable option; its values are all loaded into one set of
  // keys, and a signature by any one of them is enough.
  const Options options(args, {{"--trust", true, true}, {"--page"}, {"--product"}}, "FILE");
  if (options.Help()) {
    std::cout << kHelp;
    return 0;
  }
  // Without a page there is no product name to compare, so the option would otherwise be ignored
  // without a word.
  if (options.Has("--product") && !options.Has("--page"))
    throw UsageError("--product needs --page");
  const auto trusted = LoadTrusted(options.GetAll("--trust"));
  const std::string& file = options.Positional();
  // With a page, VerifyPage takes over completely, including the check of the file's own
  // signature. The optional keeps a product that was not given apart from one given as "".
  if (options.Has("--page"))
    return VerifyPage(
        options.Get("--page"), file, trusted,
        options.Has("--product") ? std::optional(options.Get("--product")) : std::nullopt);

  // The plain form checks only the block at the end of the file. It shares ReadUpdateFile and
  // FileSignatureProblem with the page check, so both forms give the same verdict on a file.
  const UpdateFileFacts facts = ReadUpdateFile(file);
  if (const auto problem =
          FileSignatureProblem(file, facts, trusted.keys, "a key that is not trusted"))
    throw ToolError(*problem);
  // The block can be read here because the check above has found it and verified it.
  std::cout << "verified: signed by " << platform::ToHex(facts.block->publicKey) << "\n";
  return 0;
}

}  // namespace publish
