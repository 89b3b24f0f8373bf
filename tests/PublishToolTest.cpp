// The publisher tool run as a process in a sandbox folder: keys, signing and verifying (checked
// against the openssl command line), info pages read back by the component's own parser, their
// signed release statement checked against the file by the tool and by openssl, every refusal
// leaving the folder exactly as it was, and warnings about what the launcher would not run; the
// build's checks of the info page address against the same addresses and of the launcher's names,
// and a second build of the tool for other names.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "orvo/ProgramVersion.h"
#include "platform/Signature.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestKey.h"
#include "webupdate/InfoPage.h"
#include "webupdate/UpdateFileRules.h"
#include "webupdate/WebUpdate.h"

// POSIX leaves this declaration to the program; Run reads it to build the environment of the
// programs it starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::Sandbox;

struct Result {
  // Stays -1 when the program could not be run, and is -1 again when a signal ended it, so neither
  // can pass for an exit code a test expects.
  int code = -1;
  std::string out;
  std::string err;
};

// Two lower-case digits a byte, as the tool prints its keys and writes its hashes; the tests
// compare the texts directly, so the letter case matters.
std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Two digits and the terminating zero that snprintf writes.
  char digits[3];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

std::string HexOfText(const std::string& bytes) {
  return Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// A payload longer than one 64 KiB read, with every byte value in it.
// A script, as far as its first bytes tell: a program for linux-x86_64.
std::string Payload() {
  // The generator starts from a fixed state, so each call returns the same bytes. Tests rely on
  // that when they call Payload() again to compare with a file written earlier.
  std::string payload(200000, '\0');
  std::uint32_t state = 7;
  for (char& c : payload) {
    // Unsigned arithmetic wraps at 2^32 by definition, which keeps the sequence the same on every
    // system. The next line takes bits 16 to 23, since the low bits of such a generator repeat
    // after a short period.
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  // The first line adds 10 bytes: the payload is 200010 bytes, and 200122 once the 112-byte
  // signature block follows it.
  return "#!/bin/sh\n" + payload;
}

// Returns the 64 raw bytes, not their hex text. SignedMessage needs them raw, while a comparison
// with the page's wuSHA512 passes them through HexOfText.
std::string Sha512(const std::string& data) {
  std::array<unsigned char, 64> digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha512(), nullptr);
  return std::string(digest.begin(), digest.end());
}

// The reverse of HexOfText: "0a1f" gives the two bytes 10 and 31. The loop asks for a full pair,
// so an odd digit at the end is dropped.
std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The 80-byte message that is signed, built here from the published layout: magic || SHA-512.
std::string SignedMessage(const std::string& payload) {
  // 16 bytes of magic and 64 of digest. Since the file enters only through its digest, openssl can
  // sign or verify this short message without seeing the file itself.
  return "OrvoSigEd25519v1" + Sha512(payload);
}

// The release statement's signed text, written out here from the layout that
// webupdate/ReleasePage.h documents, not built by the component's own code.
std::string Statement(const std::map<std::string, std::string>& tags) {
  // A tag the page lacks gives an empty value, and its line stays in the text: a page without an
  // expiry is signed over "expires=" and a line break.
  const auto value = [&](const std::string& name) {
    const auto it = tags.find(name);
    return it == tags.end() ? std::string() : it->second;
  };
  // The signature covers these exact bytes, so the order of the lines, the names before the equals
  // signs and the line break after the last line all count. A change to any of them has to be made
  // in the component's layout too.
  return "OrvoRelease/2\nproduct=" + value("wuProduct") + "\nversion=" + value("wuVersion") +
         "\nplatform=" + value("wuPlatform") + "\nfile=" + value("wuClientSideName") +
         "\nsize=" + value("wuSize") + "\nsha512=" + value("wuSHA512") +
         "\nexpires=" + value("wuExpires") + "\nparameters=" + value("wuRunParameters") +
         "\nrollout-start=" + value("wuRolloutStart") +
         "\nrollout-hours=" + value("wuRolloutHours") + "\n";
}

// Group 1 is the name and group 2 the value, which may be empty but holds no double quote. The raw
// string needs its own delimiter because the pattern contains a parenthesis followed by a quote,
// which would end a plain one.
const std::regex kTagLine(R"re(<META NAME="(\w+)" CONTENT="([^"]*)">)re");

// The page's tags by name, read with the exact line form the tool writes.
std::map<std::string, std::string> TagsOf(const std::string& page) {
  // The map sorts by name and keeps the last value of a repeated tag, so tests that care about the
  // order on the page run the expression over it themselves.
  std::map<std::string, std::string> tags;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), kTagLine);
       it != std::sregex_iterator(); ++it)
    tags[(*it)[1]] = (*it)[2];
  return tags;
}

// The page with one tag's value replaced.
std::string WithTag(std::string page, const std::string& name, const std::string& value) {
  // Replaces what stands between the quotes and leaves the rest of the page alone. The signature
  // is not renewed, so a change to a signed value breaks it unless the caller replaces wuSignature
  // as well.
  const std::string start = "<META NAME=\"" + name + "\" CONTENT=\"";
  const std::size_t at = page.find(start);
  // Reported here because a replacement at npos would otherwise fail far from its cause; the
  // unchanged page lets the test go on.
  if (at == std::string::npos) {
    ADD_FAILURE() << "the page has no tag " << name;
    return page;
  }
  const std::size_t from = at + start.size();
  return page.replace(from, page.find('"', from) - from, value);
}

mode_t ModeOf(const std::string& path) {
  // The permission bits with set-user-ID, set-group-ID and sticky, but without the file type. A
  // path that cannot be examined gives 0, which differs from the modes the tests expect.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Gives each test two new folders: the programs run in `work`, and their output is collected in
// `capture`. Tests prepare files with MakePublisher or MustRun, take a Snapshot, call Tool and
// compare the folder again. Run does the starting for the other helpers, so the working folder,
// the environment and the exit code are handled in one place.
class PublishTool : public ::testing::Test {
 protected:
  // Runs a program (found on the PATH) in the work folder; its output goes to another folder so
  // the work folder holds only what the program itself wrote.
  Result Run(const std::vector<std::string>& args) {
    const std::string out = capture.File("out"), err = capture.File("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they are added. The change of folder
    // happens in the child alone, so the test process keeps its own current folder and relative
    // names in the arguments mean files in `work`.
    posix_spawn_file_actions_addchdir_np(&actions, work.Path().c_str());
    // Output goes to files and not to pipes: a program that writes more than a pipe holds would
    // block while this process waits for it to end.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const auto& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    // A null pointer ends the list, as the spawn call expects; the list of environment entries
    // below ends the same way.
    argv.push_back(nullptr);
    // This process's environment with `environment`'s entries in place of those of their names.
    std::vector<std::string> entries = environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view e = *entry;
      // The name keeps its equals sign, so an entry "TMP=" in `environment` replaces TMP and
      // leaves TMPDIR alone.
      const auto name = e.substr(0, e.find('=') + 1);
      if (std::ranges::none_of(environment, [&](const auto& x) { return x.starts_with(name); }))
        entries.emplace_back(e);
    }
    // The pointers are taken after the last entry has been added. Taken earlier, they could dangle
    // when the vector grows and moves its strings.
    std::vector<char*> envp;
    for (auto& entry : entries)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    Result result;
    // A name without a slash, such as openssl or cmake, is looked up on the PATH. The result is an
    // error number, with 0 for success, and errno is not used.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Waits just for a child that was started: after a failed spawn the pid means nothing. Either
    // failure leaves the code at -1.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid) {
      ADD_FAILURE() << "cannot run " << args[0];
      return result;
    }
    // The output files are read after the wait, when the program can no longer add to them.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = testsupport::ReadFile(out);
    result.err = testsupport::ReadFile(err);
    return result;
  }

  // Puts the path of this build's tool before the arguments, which begin with the command. A test
  // of another build's tool calls Run instead.
  Result Tool(std::vector<std::string> args) {
    args.insert(args.begin(), ORVO_PUBLISH);
    return Run(args);
  }

  // A step that has to succeed before the test means anything. "openssl" as the first argument
  // runs that program, and anything else is a command of the tool. ASSERT_EQ leaves this helper
  // and not the calling test, so the test goes on, marked as failed. The message reads args[1], so
  // at least two arguments are needed.
  void MustRun(const std::vector<std::string>& args) {
    const Result result = args[0] == "openssl" ? Run(args) : Tool(args);
    ASSERT_EQ(result.code, 0) << args[0] << " " << args[1] << ": " << result.err;
  }

  // The key pair key.pem / key.pub.pem and the update file OrvoSetup.bin signed with it, which
  // PageArgs names.
  void MakePublisher() {
    // payload.bin stays in the folder unsigned beside the signed OrvoSetup.bin. Signing adds 112
    // bytes to it, and Payload() gives the same content again for hashes.
    MustRun({"keygen", "--private", "key.pem", "--public", "key.pub.pem"});
    work.Write("payload.bin", Payload());
    MustRun({"sign", "--key", "key.pem", "payload.bin", "--output", "OrvoSetup.bin"});
  }

  // An openssl signature, as hex, of `message` with the private key `key`.
  std::string OpensslSign(const std::string& key, const std::string& message) {
    work.Write("message.txt", message);
    // Ed25519 signs the message itself and not a digest of it, which is what -rawin asks for.
    // message.txt and message.sig stay in the work folder, so a test calls this before it takes
    // its Snapshot.
    const Result result = Run({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in",
                               "message.txt", "-out", "message.sig"});
    EXPECT_EQ(result.code, 0) << result.err;
    return HexOfText(work.Read("message.sig"));
  }

  // The raw public key as hex, the form in which the tool names a signer. A file with no key or
  // several gives a text that matches no output, so the test fails with a readable difference
  // instead of reading past an empty list.
  std::string Raw(const std::string& publicPem) {
    const auto keys = platform::LoadPublicKeysPemFile(work.File(publicPem));
    return keys.size() == 1 ? Hex(keys[0]) : "no single key";
  }

  // Every file of the work folder with its content and mode.
  std::map<std::string, std::pair<std::string, mode_t>> Snapshot() const {
    // Sorted by name, so two snapshots compare equal whatever order the system lists the files in.
    // The listing does not enter folders: a folder counts with its name and mode, and changes
    // inside it go unseen here.
    std::map<std::string, std::pair<std::string, mode_t>> files;
    for (const auto& entry : fs::directory_iterator(work.Path())) {
      const std::string path = entry.path().string();
      files[entry.path().filename().string()] = {
          entry.is_regular_file() ? testsupport::ReadFile(path) : "(folder)", ModeOf(path)};
    }
    return files;
  }

  Sandbox work;
  Sandbox capture;
  // "NAME=value" entries that the programs run get in place of this process's.
  std::vector<std::string> environment;
};

// The usage has to be the start of the output, not just a part of it, and nothing may go to the
// error output. The version row includes the line break.
TEST_F(PublishTool, HelpDescribesTheToolAndEachCommand) {
  const struct {
    std::vector<std::string> args;
    std::string usage;
  } cases[] = {
      {{"--help"}, "Usage: orvo-publish COMMAND"},
      {{"keygen", "--help"}, "Usage: orvo-publish keygen"},
      {{"sign", "--help"}, "Usage: orvo-publish sign"},
      {{"verify", "--help"}, "Usage: orvo-publish verify"},
      {{"page", "--help"}, "Usage: orvo-publish page"},
      {{"check", "--help"}, "Usage: orvo-publish check"},
      {{"--version"}, std::string("orvo-publish ") + orvo::kProjectVersion + "\n"},
  };
  for (const auto& c : cases) {
    const Result result = Tool(c.args);
    EXPECT_EQ(result.code, 0) << c.usage;
    EXPECT_TRUE(result.out.starts_with(c.usage)) << result.out;
    EXPECT_EQ(result.err, "");
  }
  // The exit codes, as the README lists them.
  const std::string help = Tool({"--help"}).out;
  // Code 3 keeps "no update is offered" apart from a failure, so a script that calls check can
  // tell the two from each other.
  for (const char* code : {"  0  done", "  1  the work failed", "  2  wrong command line",
                           "  3  check only: no update is offered"})
    EXPECT_NE(help.find(code), std::string::npos) << code;
}

TEST_F(PublishTool, KeygenMakesAnEd25519PairWithAPrivateKeyOnlyItsOwnerReads) {
  const Result result = Tool({"keygen", "--private", "key.pem", "--public", "key.pub.pem"});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(ModeOf(work.File("key.pem")), 0600u);
  // The public file is the public half of the private key (and an Ed25519 key: only those load).
  MustRun({"openssl", "pkey", "-in", "key.pem", "-pubout", "-out", "derived.pub.pem"});
  // Both files are compared as text, so the tool has to write the same PEM that openssl derives
  // from the private key.
  EXPECT_EQ(work.Read("derived.pub.pem"), work.Read("key.pub.pem"));
  EXPECT_EQ(result.out, "public key: " + Raw("key.pub.pem") + "\n");
}

// Follows one file through signing, an openssl check and verifying, and then signs the same input
// again in place. The steps build on each other: the bytes of signed.bin are what the last step
// expects update.bin to become.
TEST_F(PublishTool, ItsSignatureVerifiesWithOpensslAndWithItself) {
  MustRun({"keygen", "--private", "key.pem", "--public", "key.pub.pem"});
  const std::string payload = Payload();
  work.Write("update.bin", payload);
  fs::permissions(work.File("update.bin"), fs::perms(0750));

  MustRun({"sign", "--key", "key.pem", "update.bin", "--output", "signed.bin"});
  // With --output the input stays as it was, which the signing in place at the end depends on: a
  // file already signed would be refused.
  EXPECT_EQ(work.Read("update.bin"), payload);
  const std::string signedFile = work.Read("signed.bin");
  // The block at the end is 64 bytes of signature, 32 of public key and 16 of magic: 64 + 32 + 16
  // = 112. The lines below cut it at 64 and 96.
  ASSERT_EQ(signedFile.size(), payload.size() + 112);
  EXPECT_EQ(signedFile.substr(0, payload.size()), payload);
  const std::string block = signedFile.substr(payload.size());
  EXPECT_EQ(Hex({reinterpret_cast<const std::uint8_t*>(block.data()) + 64, 32}),
            Raw("key.pub.pem"));
  EXPECT_EQ(block.substr(96), "OrvoSigEd25519v1");

  work.Write("msg80", SignedMessage(payload));
  work.Write("sig", block.substr(0, 64));
  MustRun({"openssl", "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", "key.pub.pem", "-in",
           "msg80", "-sigfile", "sig"});

  // Taken before verify runs, so that the comparisons after it show that verifying changed neither
  // the content nor the mode.
  const mode_t mode = ModeOf(work.File("signed.bin"));
  const Result verified = Tool({"verify", "--trust", "key.pub.pem", "signed.bin"});
  EXPECT_EQ(verified.code, 0) << verified.err;
  EXPECT_EQ(verified.out, "verified: signed by " + Raw("key.pub.pem") + "\n");
  EXPECT_EQ(work.Read("signed.bin"), signedFile);
  EXPECT_EQ(ModeOf(work.File("signed.bin")), mode);

  // In place: the same bytes (Ed25519 is deterministic), and the file keeps its mode.
  MustRun({"sign", "--key", "key.pem", "update.bin"});
  // update.bin still held the plain payload, and its mode 0750 differs from what a newly made file
  // would normally get. The tool has to carry that mode over when it replaces the content.
  EXPECT_EQ(work.Read("update.bin"), signedFile);
  EXPECT_EQ(ModeOf(work.File("update.bin")), 0750u);
}

TEST_F(PublishTool, VerifiesASignatureMadeByOpensslAgainstAnyOfSeveralTrustedKeys) {
  MustRun({"keygen", "--private", "other.pem", "--public", "other.pub.pem"});
  // This key comes from the test's own generator and its public half from openssl, so the tool has
  // no part in making the file it has to accept.
  work.Write("key.pem", testsupport::TestKey::Generate().privatePem);
  MustRun({"openssl", "pkey", "-in", "key.pem", "-pubout", "-out", "key.pub.pem"});
  const std::string payload = Payload();
  work.Write("msg80", SignedMessage(payload));
  MustRun({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", "key.pem", "-in", "msg80", "-out",
           "sig"});
  const auto key = platform::LoadPublicKeysPemFile(work.File("key.pub.pem"));
  ASSERT_EQ(key.size(), 1u);
  // Builds the block by hand in the order verify reads it: signature, raw public key, magic.
  work.Write("update.bin", payload + work.Read("sig") + std::string(key[0].begin(), key[0].end()) +
                               "OrvoSigEd25519v1");

  // The key that did not sign comes first, so the tool has to go on to the second one and name
  // that as the signer.
  const Result result =
      Tool({"verify", "--trust", "other.pub.pem", "--trust", "key.pub.pem", "update.bin"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "verified: signed by " + Raw("key.pub.pem") + "\n");
}

// Tells an option that is missing from one with an empty value. The tool answers the first with
// exit code 2 and the second, for --product, with 1.
const std::string kLeftOut = "(left out)";

// The page's arguments with some options changed, added, or left out (kLeftOut).
std::vector<std::string> PageArgs(const std::vector<std::pair<std::string, std::string>>& changes,
                                  const std::string& output = "page.html") {
  // A valid page command for the files that MakePublisher leaves. Each test changes just the
  // option it is about, so a refusal or warning can be traced to that option.
  std::vector<std::pair<std::string, std::string>> options = {{"--product", "Orvo"},
                                                              {"--version", "1.2"},
                                                              {"--platform", "linux-x86_64"},
                                                              {"--download", "http://u.example/x"},
                                                              {"--client-file", "OrvoSetup.bin"},
                                                              {"--key", "key.pem"},
                                                              {"--file", "OrvoSetup.bin"},
                                                              {"--output", output}};
  for (const auto& change : changes) {
    const auto it = std::find_if(options.begin(), options.end(),
                                 [&](const auto& o) { return o.first == change.first; });
    // A name among the defaults gets the new value in its old place, and a new name goes to the
    // end. When a name occurs twice in `changes`, the later value wins.
    if (it == options.end())
      options.push_back(change);
    else
      it->second = change.second;
  }
  std::vector<std::string> args = {"page"};
  for (const auto& [name, value] : options) {
    // Leaves out the name together with its value; a name on its own would take the next option as
    // its value.
    if (value == kLeftOut) continue;
    args.push_back(name);
    args.push_back(value);
  }
  return args;
}

TEST_F(PublishTool, PageValuesReadBackExactlyByTheComponentParser) {
  MakePublisher();
  // The notes carry tags of their own, one in the tool's exact form and one without quotes. They
  // must reach the page escaped, or the component would read a second download address and version
  // from them.
  work.Write("notes.txt",
             "Fixes:\n<script>alert(1)</script>\n"
             "<META NAME=\"wuDownload\" CONTENT=\"http://evil.example/\">\n"
             "<META NAME=wuVersion CONTENT=9.9>\n");
  const std::string v254(254, 'v');
  const std::string url254 = "http://u.example/" + std::string(254 - 17, 'v');
  webupdate::InfoValues all;
  // Markup, an ampersand, a backslash, an equals sign and outer spaces have to come back
  // unchanged: the parser takes what stands between the quotes as it is, so values are not escaped
  // as the notes are.
  all.productName = "Orvo <b>&amp;</b>";
  all.version = "2.4.1";
  all.download = "http://u.example/get?file=Setup.bin&os=linux";
  all.clientFileName = "Folder\\OrvoSetup.bin";
  all.runParameters = "/S --dir=C:\\Orvo";
  all.redirection = "http://other.example/info.html";
  all.author = "A. Person CONTENT=x";
  all.email = "  a@example.org ";
  webupdate::InfoValues minimal;
  minimal.productName = "Orvo";
  minimal.version = "1.2";
  minimal.download = "http://u.example/x";
  minimal.clientFileName = "OrvoSetup.bin";
  webupdate::InfoValues longest = minimal;
  longest.download = url254;
  longest.runParameters = v254;

  // wuRunParameters is on the page even when the option is not given, while wuRedirection,
  // wuAuthor and wuEmail appear just with theirs. An empty notesShown is found in any page and so
  // checks nothing.
  const struct {
    std::vector<std::string> args;
    webupdate::InfoValues values;
    std::vector<std::string> tags;  // in page order
    std::string notesShown;
  } cases[] = {
      {PageArgs({{"--product", all.productName},
                 {"--version", all.version},
                 {"--download", all.download},
                 {"--client-file", all.clientFileName},
                 {"--run-parameters", all.runParameters},
                 {"--redirection", all.redirection},
                 {"--author", all.author},
                 {"--email", all.email},
                 {"--notes", "notes.txt"}}),
       all,
       {"wuProduct", "wuVersion", "wuDownload", "wuClientSideName", "wuRunParameters",
        "wuRedirection", "wuAuthor", "wuEmail", "wuPlatform", "wuSize", "wuSHA512", "wuSignature"},
       "&lt;script&gt;alert(1)&lt;/script&gt;\n&lt;META NAME=&quot;wuDownload&quot;"},
      {PageArgs({}),
       minimal,
       {"wuProduct", "wuVersion", "wuDownload", "wuClientSideName", "wuRunParameters", "wuPlatform",
        "wuSize", "wuSHA512", "wuSignature"},
       ""},
      {PageArgs({{"--download", url254}, {"--run-parameters", v254}, {"--notes-text", "a & b"}}),
       longest,
       {"wuProduct", "wuVersion", "wuDownload", "wuClientSideName", "wuRunParameters", "wuPlatform",
        "wuSize", "wuSHA512", "wuSignature"},
       "<pre>a &amp; b</pre>"},
  };
  const webupdate::TagNames names = TTagInfo().Names();
  // The file as it is downloaded, signature block included: 200122 bytes. The size on the page
  // counts these, while its hash is taken over the 200010 bytes before the block.
  const std::string served = work.Read("OrvoSetup.bin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values.productName + " " + c.values.download);
    const Result result = Tool(c.args);
    ASSERT_EQ(result.code, 0) << result.err;
    const std::string page = work.Read("page.html");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n")) << page;

    const auto lines = webupdate::SplitLines(page);
    const auto values = webupdate::ParseInfoLines(lines, names);
    EXPECT_EQ(values.productName, c.values.productName);
    EXPECT_EQ(values.version, c.values.version);
    EXPECT_EQ(values.download, c.values.download);
    EXPECT_EQ(values.clientFileName, c.values.clientFileName);
    EXPECT_EQ(values.runParameters, c.values.runParameters);
    EXPECT_EQ(values.redirection, c.values.redirection);
    EXPECT_EQ(values.author, c.values.author);
    EXPECT_EQ(values.email, c.values.email);
    // The statement's values, as the component reads them; the signature is checked below.
    EXPECT_EQ(values.size, std::to_string(served.size()));
    EXPECT_EQ(values.sha512, HexOfText(Sha512(Payload())));
    EXPECT_EQ(values.expires, "");
    EXPECT_EQ(values.platform, "linux-x86_64");

    std::vector<std::string> tags;
    std::smatch match;
    for (const auto& line : lines) {
      // Every line the component takes a name from is one of ours, in the exact form; the
      // escaped notes give none.
      if (webupdate::ExtractTagName(line).empty()) continue;
      // The component's reader may accept looser forms than the tool writes. A line that it takes
      // a name from but that does not match the exact form would have come from somewhere else,
      // such as the notes.
      EXPECT_TRUE(std::regex_match(line, match, kTagLine)) << line;
      tags.push_back(match[1]);
    }
    EXPECT_EQ(tags, c.tags);
    EXPECT_NE(page.find(c.notesShown), std::string::npos) << page;
  }
}

// Makes a page without an expiry and one with, then checks its statement in two ways: openssl
// verifies the text built by Statement(), and the tool verifies page and file together. An error
// shared by the tool's signing and verifying would still show in the first.
TEST_F(PublishTool, SignedStatementHoldsForItsFileByTheToolAndByOpenssl) {
  MakePublisher();
  const std::string size = std::to_string(work.Read("OrvoSetup.bin").size());
  const std::string sha512 = HexOfText(Sha512(Payload()));
  const std::string signer = Raw("key.pub.pem");
  const struct {
    std::string expires;  // kLeftOut: none
    std::vector<std::string> lastTags;
    std::string expiresShown;
  } cases[] = {
      {kLeftOut, {"wuPlatform", "wuSize", "wuSHA512", "wuSignature"}, "never"},
      {"2099-12-31T23:59:59Z",
       {"wuSize", "wuSHA512", "wuExpires", "wuSignature"},
       "2099-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires);
    const Result made = Tool(PageArgs({{"--product", "Orvo Command"},
                                       {"--client-file", "Folder\\OrvoSetup.bin"},
                                       {"--expires", c.expires}}));
    ASSERT_EQ(made.code, 0) << made.err;
    // The whole line is compared, so a change to the tool's wording has to be made here as well.
    EXPECT_EQ(made.out, "wrote page.html: OrvoSetup.bin for linux-x86_64, " + size +
                            " bytes, expires " + c.expiresShown + ", signed by " + signer + "\n");
    const std::string page = work.Read("page.html");
    const auto tags = TagsOf(page);
    EXPECT_EQ(tags.at("wuSize"), size);
    EXPECT_EQ(tags.at("wuSHA512"), sha512);
    std::vector<std::string> order;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), kTagLine);
         it != std::sregex_iterator(); ++it)
      order.push_back((*it)[1]);
    // Without this check a page with fewer than four tags would make the subtraction below step
    // before the start of the vector.
    ASSERT_GE(order.size(), c.lastTags.size());
    // The signature is the last tag in both rows, and an expiry pushes wuPlatform out of the last
    // four.
    EXPECT_EQ(std::vector(order.end() - 4, order.end()), c.lastTags);

    // The signature is over the documented text: an independent Ed25519 check by openssl.
    work.Write("statement.txt", Statement(tags));
    // The page holds the signature as hex, and openssl reads the 64 raw bytes.
    work.Write("statement.sig", Unhex(tags.at("wuSignature")));
    MustRun({"openssl", "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", "key.pub.pem", "-in",
             "statement.txt", "-sigfile", "statement.sig"});

    // Taken after the files for openssl are written, so that a difference can come from the tool
    // alone.
    const auto before = Snapshot();
    const Result verified = Tool({"verify", "--trust", "key.pub.pem", "--page", "page.html",
                                  "--product", "Orvo Command", "OrvoSetup.bin"});
    EXPECT_EQ(verified.code, 0) << verified.err;
    // The stated values come first, then one line for each check and the verdict. The product line
    // is there because --product is given; without it there are seven checks.
    EXPECT_EQ(verified.out,
              "the page states:\n  product   \"Orvo Command\"\n  version   1.2\n"
              "  platform  linux-x86_64\n  file      Folder\\OrvoSetup.bin\n"
              "  size      " +
                  size + " bytes\n  expires   " + (c.expires == kLeftOut ? "never" : c.expires) +
                  "\n  signer    " + signer + " (key.pub.pem)\npage signature: ok, signed by " +
                  signer + "\nfile signature: ok, signed by " + signer + "\nsize: ok, " + size +
                  " bytes\nsha512: ok, " + sha512 + "\nexpires: ok, " +
                  (c.expires == kLeftOut ? "never" : "until " + c.expires) +
                  "\nplatform: ok, linux-x86_64\nrollout: ok, none: every "
                  "installation at once\nproduct: ok, \"Orvo Command\" as the "
                  "launcher is built for\nverified: page.html offers OrvoSetup.bin\n");
    EXPECT_EQ(verified.err, "");
    EXPECT_EQ(Snapshot(), before) << "verify changed the folder";
  }
}

// Starts from a page and file that hold and changes one thing in each row. Every check is reported
// even after one has failed, so a row lists exactly the checks that must fail and the loop
// requires the others to pass.
TEST_F(PublishTool, VerifyPageFailsEachCheckThatAChangeBreaks) {
  MakePublisher();
  MustRun({"keygen", "--private", "other.pem", "--public", "other.pub.pem"});
  MustRun(PageArgs({{"--expires", "2099-12-31T23:59:59Z"}}));
  const std::string page = work.Read("page.html");
  const std::string served = work.Read("OrvoSetup.bin");
  auto tags = TagsOf(page);
  std::string otherHash = tags["wuSHA512"];
  // Swaps the first digit for another valid one. The value remains a well-formed hash, so the row
  // tests the comparison and not the format.
  otherHash[0] = otherHash[0] == '0' ? '1' : '0';
  std::string changedFile = served;
  // Flips one bit inside the payload. The length is unchanged, so the size check still passes
  // while the hash and the file signature fail.
  changedFile[1000] ^= 1;
  // Signed correctly (by openssl, with the publisher's key), but past its expiry.
  tags["wuExpires"] = "2001-01-01T00:00:00Z";
  // `tags` already holds the past date when Statement() reads it, and the page gets that date
  // together with the new signature. The page signature therefore holds, and the expiry is the one
  // check left to fail.
  const std::string expired = WithTag(WithTag(page, "wuExpires", tags["wuExpires"]), "wuSignature",
                                      OpensslSign("key.pem", Statement(tags)));

  const struct {
    std::string what;
    std::string page;
    std::string file;
    std::string trust;
    // The names of the checks that must fail, spelled as in `checks`; an empty list means that the
    // page holds and the exit code is 0.
    std::vector<std::string> failed;
  } cases[] = {
      {"nothing changed", page, served, "key.pub.pem", {}},
      {"product", WithTag(page, "wuProduct", "Orvo2"), served, "key.pub.pem", {"page signature"}},
      {"version", WithTag(page, "wuVersion", "1.3"), served, "key.pub.pem", {"page signature"}},
      {"file name",
       WithTag(page, "wuClientSideName", "Other.bin"),
       served,
       "key.pub.pem",
       {"page signature"}},
      {"size",
       WithTag(page, "wuSize", std::to_string(served.size() + 1)),
       served,
       "key.pub.pem",
       {"page signature", "size"}},
      {"hash",
       WithTag(page, "wuSHA512", otherHash),
       served,
       "key.pub.pem",
       {"page signature", "sha512"}},
      {"expiry",
       WithTag(page, "wuExpires", "2098-12-31T23:59:59Z"),
       served,
       "key.pub.pem",
       {"page signature"}},
      {"one byte of the file", page, changedFile, "key.pub.pem", {"file signature", "sha512"}},
      {"untrusted key", page, served, "other.pub.pem", {"page signature", "file signature"}},
      {"expired page", expired, served, "key.pub.pem", {"expires"}},
      {"platform",
       WithTag(page, "wuPlatform", "windows-x86_64"),
       served,
       "key.pub.pem",
       {"page signature"}},
  };
  // The order in which the tool prints its checks; the loop compares line by line, so a new check
  // has to be added at its place. The product check is missing because this test gives no
  // --product.
  const std::string checks[] = {"page signature", "file signature", "size",   "sha512",
                                "expires",        "platform",       "rollout"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    work.Write("check.html", c.page);
    work.Write("check.bin", c.file);
    const auto before = Snapshot();
    const Result result = Tool({"verify", "--trust", c.trust, "--page", "check.html", "check.bin"});
    EXPECT_EQ(result.code, c.failed.empty() ? 0 : 1);
    std::vector<std::string> lines;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);)
      lines.push_back(line);
    // What the page states comes first; its signer is known when the statement's signature holds.
    const std::size_t stated = 8;
    // Eight lines are stated before the checks: a heading, then product, version, platform, file,
    // size, expiry and signer.
    ASSERT_GE(lines.size(), stated) << result.out;
    EXPECT_EQ(lines[0], "the page states:");
    // A signer is named when the page signature holds under the key given as trusted. For a
    // changed page the tool says "no trusted key", even though the key that made the page is the
    // trusted one.
    const bool signedByTrusted = std::ranges::count(c.failed, "page signature") == 0;
    EXPECT_EQ(lines[stated - 1],
              "  signer    " + (signedByTrusted ? Raw(c.trust) + " (" + c.trust + ")"
                                                : std::string("no trusted key")));
    lines.erase(lines.begin(), lines.begin() + stated);
    // Seven checks, and one verdict line more when nothing failed. With a failure the verdict goes
    // to the error output, for example "2 of 7 checks failed".
    ASSERT_EQ(lines.size(), std::size(checks) + (c.failed.empty() ? 1 : 0)) << result.out;
    for (std::size_t i = 0; i < std::size(checks); ++i) {
      const bool fails = std::ranges::count(c.failed, checks[i]) > 0;
      EXPECT_TRUE(lines[i].starts_with(checks[i] + (fails ? ": FAILED: " : ": ok, "))) << lines[i];
    }
    EXPECT_EQ(result.err, c.failed.empty()
                              ? ""
                              : "orvo-publish: check.html does not hold for check.bin: " +
                                    std::to_string(c.failed.size()) + " of " +
                                    std::to_string(std::size(checks)) + " checks failed\n");
    EXPECT_EQ(Snapshot(), before) << "verify changed the folder";
  }
}

// The product has to match byte for byte: another letter case, a space at the end and another name
// are each refused, and a difference in letter case alone gets a hint. The page stays the same and
// just the expected name changes.
TEST_F(PublishTool, VerifyPageComparesTheProductTheLauncherIsBuiltFor) {
  MakePublisher();
  MustRun(PageArgs({{"--product", "Acme Notes"}, {"--expires", "2099-12-31T23:59:59Z"}}));
  const struct {
    std::string product;
    std::string line;  // the product check's line
  } cases[] = {
      {"Acme Notes", "product: ok, \"Acme Notes\" as the launcher is built for"},
      {"Acme notes",
       "product: FAILED: the page is for \"Acme Notes\", a launcher built for \"Acme notes\" "
       "refuses it (the names differ in letter case)"},
      {"Acme Notes ",
       "product: FAILED: the page is for \"Acme Notes\", a launcher built for \"Acme Notes \" "
       "refuses it"},
      {"Orvo",
       "product: FAILED: the page is for \"Acme Notes\", a launcher built for \"Orvo\" "
       "refuses it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    const Result result = Tool({"verify", "--trust", "key.pub.pem", "--page", "page.html",
                                "--product", c.product, "OrvoSetup.bin"});
    const bool holds = c.product == "Acme Notes";
    EXPECT_EQ(result.code, holds ? 0 : 1);
    // The line breaks on both sides make this match a whole line, so a longer message that begins
    // with the expected text does not pass.
    EXPECT_NE(result.out.find("\n" + c.line + "\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\n  product   \"Acme Notes\"\n"), std::string::npos) << result.out;
    // --product adds an eighth check to the seven, and the other seven still hold.
    EXPECT_EQ(result.err, holds ? ""
                                : "orvo-publish: page.html does not hold for OrvoSetup.bin: "
                                  "1 of 8 checks failed\n");
  }
}

// The page and the update as a publisher serves them, through a proxy that answers for any host.
class PublishCheck : public PublishTool {
 protected:
  // Prepares a page for big.bin whose product, version and address differ from the PageArgs
  // defaults. The steps depend on each other: the key exists before the file is signed, and the
  // file is signed before the page can state its size and hash.
  void SetUp() override {
    MakePublisher();
    // Larger than the smallest update a launcher runs.
    work.Write("big.bin", "#!/bin/sh\n" + std::string(600000, 'x'));
    // Signed in place. The content of 600010 bytes grows to 600122, above the limit of 500000 that
    // the launcher sets.
    MustRun({"sign", "--key", "key.pem", "big.bin"});
    MustRun(PageArgs({{"--product", "Acme Notes"},
                      {"--version", "2.0.0.0"},
                      {"--download", "http://updates.example/Setup.bin"},
                      {"--client-file", "Setup.bin"},
                      {"--file", "big.bin"},
                      {"--run-parameters", "--quiet"},
                      {"--expires", "2099-12-31T23:59:59Z"}}));
    std::filesystem::create_directory(work.File("tmp"));
    // The proxy setting sends requests for updates.example to the local server, so that name is
    // never looked up. The empty no_proxy replaces one inherited from this process that might go
    // round the proxy. TMPDIR puts the tool's temporary files where the tests can look for them.
    environment = {"http_proxy=" + server.ProxyUrl(), "no_proxy=", "TMPDIR=" + work.File("tmp")};
  }

  testsupport::LoopbackServer server;
};

TEST_F(PublishCheck, SaysWhatALauncherWouldDoWithTheLivePageAndLeavesNothing) {
  using testsupport::Reply;
  MustRun({"keygen", "--private", "other.pem", "--public", "other.pub.pem"});
  const std::string page = work.Read("page.html");
  const std::string served = work.Read("big.bin");
  std::string changed = served;
  // The size stays the same, so this file can be told from the published one by its content alone.
  changed[1000] ^= 1;
  const std::string url = "http://updates.example/info.html";
  const std::vector<std::string> check = {"check",     "--trust",    "key.pub.pem",
                                          "--product", "Acme Notes", url};
  // Inserts the options before the last argument, which is the address of the page.
  const auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = check;
    args.insert(args.end() - 1, extra.begin(), extra.end());
    return args;
  };
  // The rows cover the three outcomes: 0 for an update that would be run, 1 for a refusal and 3
  // when the installed version is not older than the page's.
  const struct {
    std::string what;
    std::vector<std::string> args;
    Reply page;
    Reply file;
    int code;
    std::string out;
    // Whether the tool should get as far as the download. What the page alone decides, such as
    // product, signer, platform or version, must end the run before the file is requested.
    bool fetchesFile;
  } cases[] = {
      {"as published", check, Reply::Ok(page), Reply::Ok(served), 0,
       "would download 2.0.0.0 (" + std::to_string(served.size()) +
           " bytes) and run Setup.bin with the parameters \"--quiet\"",
       true},
      {"installed already", with({"--installed", "2.0.0.0"}), Reply::Ok(page), Reply::Ok(served), 3,
       "no update offered for installed version 2.0.0.0 (the page offers 2.0.0.0)", false},
      {"older installed", with({"--installed", "1.9.9.9"}), Reply::Ok(page), Reply::Ok(served), 0,
       "would download 2.0.0.0", true},
      {"another letter case",
       {"check", "--trust", "key.pub.pem", "--product", "Acme notes", url},
       Reply::Ok(page),
       Reply::Ok(served),
       1,
       "would refuse: the release page is for \"Acme Notes\", not \"Acme notes\"",
       false},
      {"untrusted key",
       {"check", "--trust", "other.pub.pem", "--product", "Acme Notes", url},
       Reply::Ok(page),
       Reply::Ok(served),
       1,
       "would refuse: the release page is not signed by a trusted publisher",
       false},
      {"another platform", with({"--platform", "windows-x86_64"}), Reply::Ok(page),
       Reply::Ok(served), 1, "would refuse: the release page is for the platform linux-x86_64",
       false},
      {"file changed on the server", check, Reply::Ok(page), Reply::Ok(changed), 1,
       "would refuse: the download differs from the release page", true},
      {"file missing", check, Reply::Ok(page), Reply::Status(404, "gone"), 1,
       "would refuse: ", true},
      {"page missing", check, Reply::Status(404, "gone"), Reply::Ok(served), 1,
       "would refuse: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.Route("/info.html", c.page);
    server.Route("/Setup.bin", c.file);
    // The server goes on counting across the rows, so each row compares the difference and not the
    // total.
    const std::size_t fileRequests = server.RequestCount("/Setup.bin");
    const auto before = Snapshot();
    const Result result = Tool(c.args);
    EXPECT_EQ(result.code, c.code) << result.err;
    // Compares the start of the line, as some refusals go on with details that the row leaves
    // open.
    EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    EXPECT_EQ(server.RequestCount("/Setup.bin") - fileRequests, c.fetchesFile ? 1u : 0u);
    // Nothing was started or kept: the work folder and the temporary folder are as they were.
    EXPECT_EQ(Snapshot(), before);
    // Checked on its own because Snapshot does not look inside folders: a file left in tmp would
    // not change it.
    EXPECT_TRUE(std::filesystem::is_empty(work.File("tmp")));
  }
}

TEST_F(PublishCheck, RefusesTheNamesALauncherRefusesWithoutDownloading) {
  using testsupport::Reply;
  const struct {
    std::string clientFile;
    std::string platform;
    std::string refusal;
  } cases[] = {
      {"OrvoCommand.exe", "linux-x86_64", "names OrvoCommand.exe, one of the launcher's own files"},
      {"Setup.bin", "windows-x86_64", "starts only an .exe or an .msi update, not \"Setup.bin\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clientFile);
    // Signed by the publisher with the tool's own checks left out: written as an attacker who
    // holds the key would, by the page command with another name, then changed and re-signed
    // with openssl.
    auto tags = TagsOf(work.Read("page.html"));
    // Changed before the statement is built, so the new signature covers the new name and
    // platform. The page then passes the signature check, and the name is what is left to refuse.
    tags["wuClientSideName"] = c.clientFile;
    tags["wuPlatform"] = c.platform;
    const std::string page =
        WithTag(WithTag(WithTag(work.Read("page.html"), "wuClientSideName", c.clientFile),
                        "wuPlatform", c.platform),
                "wuSignature", OpensslSign("key.pem", Statement(tags)));
    server.Route("/info.html", Reply::Ok(page));
    // The file can be fetched from its address, so a count of zero below means that the tool
    // decided not to ask for it.
    server.Route("/Setup.bin", Reply::Ok(work.Read("big.bin")));
    // The platform of the row is passed as the launcher's own. Otherwise the Windows row would be
    // refused for its platform before its file name mattered.
    const Result result = Tool({"check", "--trust", "key.pub.pem", "--product", "Acme Notes",
                                "--platform", c.platform, "http://updates.example/info.html"});
    EXPECT_EQ(result.code, 1) << result.err;
    EXPECT_TRUE(result.out.starts_with("would refuse: ")) << result.out;
    EXPECT_NE(result.out.find(c.refusal), std::string::npos) << result.out;
    EXPECT_EQ(server.RequestCount("/Setup.bin"), 0u);
  }
}

// Runs commands that must fail, each with one line on the error output, none on the standard
// output and an unchanged folder. Because nothing is changed, the rows can share the files
// prepared here and do not depend on their order.
TEST_F(PublishTool, RefusesWithOneLineAndLeavesTheFolderAsItWas) {
  MakePublisher();
  MustRun({"keygen", "--private", "other.pem", "--public", "other.pub.pem"});
  // Private keys that sign has to refuse with a message of their own: one of another type and one
  // protected by a passphrase.
  work.Write("ec.pem", testsupport::TestKey::Generate(testsupport::KeyType::kEcP256).privatePem);
  work.Write("encrypted.pem",
             testsupport::TestKey::Generate(testsupport::KeyType::kEd25519, "secret").privatePem);
  const std::string payload = Payload();
  work.Write("update.bin", payload);
  // With 5 bytes it is shorter than the 112-byte block, so the tool must not look for a signature
  // before the start of the file.
  work.Write("short.bin", "short");
  MustRun({"sign", "--key", "key.pem", "update.bin", "--output", "signed.bin"});
  MustRun({"sign", "--key", "other.pem", "update.bin", "--output", "other-signed.bin"});
  std::string tampered = work.Read("signed.bin");
  // Byte 1000 lies in the payload. The block at the end stays whole, so the file counts as signed
  // and fails on its content.
  tampered[1000] ^= 1;
  work.Write("tampered.bin", tampered);
  // The length is given because a string made from the literal alone would end at the zero byte: 4
  // + 1 + 4 = 9.
  work.Write("nul-notes.txt", std::string("line\0line", 9));
  fs::create_directory(work.File("folder"));

  const struct {
    std::vector<std::string> args;
    // 2 stands for a command line that is wrong in itself, such as a missing option, and 1 for
    // work that failed. An unknown platform gives 2 from check but 1 from sign and page.
    int code;
    std::string message;
  } cases[] = {
      {{"keygen", "--private", "key.pem", "--public", "new.pub.pem"}, 1, "key.pem already exists"},
      {{"keygen", "--private", "new.pem", "--public", "key.pub.pem"},
       1,
       "key.pub.pem already exists"},
      {{"keygen", "--private", "none/new.pem", "--public", "new.pub.pem"},
       1,
       "cannot write none/new.pem"},
      {{"keygen", "--private", "new.pem", "--public", "none/"}, 1, "none/ is not a file name"},
      {{"keygen", "--private", "same.pem", "--public", "same.pem"}, 2, "name the same file"},

      {{"sign", "--key", "key.pem", "absent.bin"}, 1, "cannot read absent.bin"},
      {{"sign", "--key", "absent.pem", "update.bin"}, 1, "cannot read absent.pem"},
      {{"sign", "--key", "ec.pem", "update.bin"}, 1, "type EC; signing needs an Ed25519 key"},
      {{"sign", "--key", "key.pub.pem", "update.bin"}, 1, "holds a public key"},
      {{"sign", "--key", "encrypted.pem", "update.bin"}, 1, "encrypted.pem is encrypted"},
      {{"sign", "--key", "update.bin", "short.bin"}, 1, "holds no PEM private key"},
      {{"sign", "--key", "key.pem", "signed.bin"}, 1, "signed.bin is already signed"},
      {{"sign", "--key", "key.pem", "signed.bin", "--output", "again.bin"}, 1, "already signed"},
      {{"sign", "--key", "key.pem", "update.bin", "--output", "none/out.bin"},
       1,
       "cannot write none/out.bin"},
      {{"sign", "--key", "key.pem", "update.bin", "--output", "folder"}, 1, "cannot write folder"},
      {{"sign", "update.bin"}, 2, "--key is missing"},

      {{"verify", "--trust", "key.pub.pem", "update.bin"}, 1, "update.bin is not signed"},
      {{"verify", "--trust", "key.pub.pem", "short.bin"}, 1, "short.bin is not signed"},
      {{"verify", "--trust", "key.pub.pem", "tampered.bin"}, 1, "signature does not match"},
      {{"verify", "--trust", "other.pub.pem", "signed.bin"}, 1, "a key that is not trusted"},
      {{"verify", "--trust", "key.pub.pem", "absent.bin"}, 1, "cannot read absent.bin"},
      {{"verify", "--trust", "absent.pub.pem", "signed.bin"}, 1, "cannot read absent.pub.pem"},
      {{"verify", "--trust", "key.pem", "signed.bin"}, 1, "key.pem holds no Ed25519 public key"},
      {{"verify", "signed.bin"}, 2, "--trust is missing"},
      {{"verify", "--trust", "key.pub.pem", "--page", "absent.html", "signed.bin"},
       1,
       "cannot read absent.html"},
      {{"verify", "--trust", "key.pub.pem", "--product", "Orvo", "signed.bin"},
       2,
       "--product needs --page"},
      {{"check", "--trust", "key.pub.pem", "http://u.example/info.html"},
       2,
       "--product is missing"},
      {{"check", "--trust", "key.pub.pem", "--product", "Orvo"}, 2, "URL is missing"},
      {{"check", "--product", "Orvo", "http://u.example/info.html"}, 2, "--trust is missing"},
      {{"check", "--trust", "key.pub.pem", "--product", "Orvo", "--platform", "mac",
        "http://u.example/info.html"},
       2,
       "--platform: \"mac\" is no platform"},
      {{"check", "--trust", "absent.pub.pem", "--product", "Orvo", "http://u.example/info.html"},
       1,
       "cannot read absent.pub.pem"},

      {PageArgs({{"--author", "say \"hi\""}}), 1, "--author: holds a double quote"},
      {PageArgs({{"--run-parameters", "a\nb"}}), 1, "--run-parameters: holds a line break"},
      {PageArgs({{"--version", "1.2\r"}}), 1, "--version: holds a line break"},
      {PageArgs({{"--download", std::string(255, 'd')}}), 1,
       "--download: is 255 characters long; a tag value holds at most 254"},
      {PageArgs({{"--product", ""}}), 1, "--product: must not be empty"},
      {PageArgs({{"--version", kLeftOut}}), 2, "--version is missing"},
      {PageArgs({{"--notes", "absent.txt"}}), 1, "cannot read absent.txt"},
      {PageArgs({{"--notes", "nul-notes.txt"}}), 1, "holds a byte 0"},
      {PageArgs({{"--notes", "update.bin"}, {"--notes-text", "x"}}), 2, "cannot both be given"},
      {PageArgs({}, "none/page.html"), 1, "cannot write none/page.html"},
      {PageArgs({}, "folder"), 1, "cannot write folder"},
      // What the launcher would refuse: the address it fetches, the name it stores the update as.
      {PageArgs({{"--download", "ftp://u.example/x"}}), 1,
       "--download: \"ftp:\" names a port or another scheme"},
      {PageArgs({{"--download", "http://u.example:8080/x"}}), 1,
       "\"u.example:8080\" names a port or another scheme"},
      {PageArgs({{"--download", "http://user@u.example/x"}}), 1,
       "\"user@u.example\" is not a host name the launcher connects to"},
      {PageArgs({{"--download", "http://u.example"}}), 1, "has no \"/\" after the host"},
      {PageArgs({{"--redirection", "http://u.ex ample/info.html"}}), 1,
       "--redirection: \"u.ex ample\" is not a host name"},
      {PageArgs({{"--client-file", launcher::kMainProgram}}), 1,
       "names " + std::string(launcher::kMainProgram) + ", one of the launcher's own files"},
      {PageArgs({{"--client-file", std::string("Setup\\") + launcher::kLauncherProgram}}), 1,
       "names " + std::string(launcher::kLauncherProgram) + ", one of"},
      {PageArgs({{"--client-file", "C:liborvo-gtk.so"}}), 1, "names liborvo-gtk.so, one of"},
      {PageArgs({{"--client-file", "bin/Icons"}}), 1, "names Icons, one of"},
      {PageArgs({{"--client-file", "Setup/"}}), 1, "--client-file: \"Setup/\" names no file"},
      {PageArgs({{"--client-file", "a/.."}}), 1, "\"a/..\" names no file"},
      {PageArgs({{"--client-file", "."}}), 1, "\".\" names no file"},
      // A release is for one platform, and Windows launchers start only .exe and .msi files.
      {PageArgs({{"--platform", kLeftOut}}), 2, "--platform is missing"},
      {PageArgs({{"--platform", "linux"}}), 1,
       "--platform: \"linux\" is no platform a launcher is built for (linux-x86_64 or "
       "windows-x86_64)"},
      {PageArgs({{"--platform", "windows-x86_64"}}), 1,
       "--client-file: a launcher for windows-x86_64 starts only an .exe or an .msi update, not "
       "\"OrvoSetup.bin\""},
      {PageArgs({{"--platform", "windows-x86_64"}, {"--client-file", "Setup.bat"}}), 1,
       "starts only an .exe or an .msi update"},
      {PageArgs({{"--rollout-hours", "0"}}), 1, "--rollout-hours/--rollout-start: "},
      {PageArgs({{"--rollout-hours", "24"}, {"--rollout-start", "soon"}}), 1,
       "the release page's rollout is malformed"},
      {PageArgs({{"--rollout-start", "2030-01-01T00:00:00Z"}}), 2,
       "--rollout-start needs --rollout-hours"},
      {{"sign", "--key", "key.pem", "update.bin", "--output", "x.bin", "--platform", "mac"},
       1,
       "--platform: \"mac\" is no platform"},
      // The signed statement: only for a file signed by the page's own key, never expired.
      {PageArgs({{"--key", kLeftOut}}), 2, "--key is missing"},
      {PageArgs({{"--file", kLeftOut}}), 2, "--file is missing"},
      {PageArgs({{"--key", "key.pub.pem"}}), 1, "key.pub.pem holds a public key"},
      {PageArgs({{"--file", "absent.bin"}}), 1, "cannot read absent.bin"},
      {PageArgs({{"--file", "update.bin"}}), 1,
       "--file: update.bin is not signed (no signature block at its end)"},
      {PageArgs({{"--file", "short.bin"}}), 1, "--file: short.bin is not signed"},
      {PageArgs({{"--file", "other-signed.bin"}}), 1, ", not by the key of --key"},
      {PageArgs({{"--file", "tampered.bin"}}), 1,
       "--file: tampered.bin: the signature does not match the content"},
      {PageArgs({{"--expires", "2001-01-01T00:00:00Z"}}), 1,
       "--expires: 2001-01-01T00:00:00Z is not in the future (it is now "},
      {PageArgs({{"--expires", "2099-02-30T00:00:00Z"}}), 1,
       "--expires: \"2099-02-30T00:00:00Z\" is not a UTC time of the form YYYY-MM-DDTHH:MM:SSZ"},
      {PageArgs({{"--expires", "2099-01-01 00:00:00"}}), 1, "is not a UTC time"},
      {PageArgs({{"--expires", ""}}), 1, "is not a UTC time"},

      {{"publish"}, 2, "unknown command 'publish'"},
      {{"sign", "--key", "key.pem", "--force", "update.bin"}, 2, "unknown option --force"},
      {{"sign", "update.bin", "--key"}, 2, "--key needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto before = Snapshot();
    const Result result = Tool(c.args);
    EXPECT_EQ(result.code, c.code);
    EXPECT_TRUE(result.err.starts_with("orvo-publish: ")) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // A single line break shows that the tool stops at the first problem and prints no usage text
    // after it.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Snapshot(), before) << "the folder changed";
  }
}

// A warning, unlike a refusal, leaves the exit code at 0 and the output written. Each row expects
// one warning or none, so its other options have to be free of anything the tool would warn about.
TEST_F(PublishTool, WarnsAboutWhatTheLauncherWouldNotRunAndStillWrites) {
  MakePublisher();
  // The launcher runs only updates of more than 500000 bytes, signature block included.
  work.Write("largest-skipped.bin", std::string(500000 - 112, 'x'));
  // Signing brings this file to exactly 500001 bytes and the one before it to 500000, the two
  // sides of the limit.
  work.Write("smallest-run.bin", std::string(500001 - 112, 'x'));

  // A page with an expiry, so that only the warning of the case is given.
  const auto page = [](std::vector<std::pair<std::string, std::string>> changes) {
    // Put at the front, so an --expires among the changes of a row would come later and win in
    // PageArgs.
    changes.emplace(changes.begin(), "--expires", "2099-12-31T23:59:59Z");
    return PageArgs(changes);
  };
  // The content is nothing but the letter x, so it is signed properly but starts like neither an
  // ELF program nor a script. The sign command looks at this just when --platform is given; the
  // last row signs the same file without it and expects no warning.
  MustRun({"sign", "--key", "key.pem", "smallest-run.bin", "--output", "not-a-program.bin"});
  const struct {
    std::vector<std::string> args;
    std::string output;
    // Shows that the value was written as given despite the warning, or for sign that the file
    // ends up with a block.
    std::string written;  // a part of the output
    std::string warning;  // empty: none
  } cases[] = {
      {page({{"--version", "1.2b"}}), "page.html", "CONTENT=\"1.2b\"",
       "--version: \"1.2b\" is not dotted whole numbers such as 1.4.0.12; the launcher compares "
       "versions part by part as numbers, and \"2b\" is none"},
      {page({{"--version", "1..2"}}), "page.html", "CONTENT=\"1..2\"", "and \"\" is none"},
      {page({{"--version", "v1.2"}}), "page.html", "CONTENT=\"v1.2\"", "\"v1\" is none"},
      {page({{"--version", "1.-2"}}), "page.html", "CONTENT=\"1.-2\"", "\"-2\" is none"},
      // Past the signed 32-bit range the component reads a part as 0.
      {page({{"--version", "1.2147483648"}}), "page.html", "CONTENT=\"1.2147483648\"",
       "\"2147483648\" is none"},
      {page({{"--version", "1.2147483647"}}), "page.html", "CONTENT=\"1.2147483647\"", ""},
      {page({{"--version", "1.2.3.4"}}), "page.html", "CONTENT=\"1.2.3.4\"", ""},
      {page({{"--version", "7"}, {"--download", "HTTP://U-1_x.example/Setup.bin"}}), "page.html",
       "CONTENT=\"HTTP://U-1_x.example/Setup.bin\"", ""},
      {page({{"--download", "u.example/Setup.bin"}, {"--client-file", "Folder\\.Icons"}}),
       "page.html", "CONTENT=\"Folder\\.Icons\"", ""},

      {PageArgs({}), "page.html", "CONTENT=\"linux-x86_64\"",
       "no --expires: a captured copy of this page can hold users on this release for ever"},
      {page({{"--file", "not-a-program.bin"}}), "page.html", "CONTENT=\"linux-x86_64\"",
       "--file: not-a-program.bin does not look like a program for linux-x86_64 (an ELF program "
       "or a script)"},
      {page({{"--platform", "windows-x86_64"}, {"--client-file", "Setup.EXE"}}), "page.html",
       "CONTENT=\"windows-x86_64\"",
       "--file: OrvoSetup.bin does not look like a program for windows-x86_64 (a PE program or "
       "an .msi package)"},
      {page({{"--rollout-hours", "48"}, {"--rollout-start", "2030-01-01T00:00:00Z"}}), "page.html",
       "<META NAME=\"wuRolloutStart\" CONTENT=\"2030-01-01T00:00:00Z\">", ""},
      {{"sign", "--key", "key.pem", "smallest-run.bin", "--output", "signed.bin", "--platform",
        "windows-x86_64"},
       "signed.bin",
       "OrvoSigEd25519v1",
       "smallest-run.bin does not look like a program for windows-x86_64"},
      {{"sign", "--key", "key.pem", "largest-skipped.bin", "--output", "signed.bin"},
       "signed.bin",
       "OrvoSigEd25519v1",
       "signed.bin is 500000 bytes signed; the launcher runs only updates of more than 500000 "
       "bytes"},
      {{"sign", "--key", "key.pem", "smallest-run.bin", "--output", "signed.bin"},
       "signed.bin",
       "OrvoSigEd25519v1",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written + " " + c.warning);
    // Removes what an earlier row wrote, so the text found below must come from this run. Removing
    // a file that does not exist is no error.
    fs::remove(work.File(c.output));
    const Result result = Tool(c.args);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.out.find(c.output), std::string::npos) << result.out;
    EXPECT_NE(work.Read(c.output).find(c.written), std::string::npos);
    if (c.warning.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_TRUE(result.err.starts_with("orvo-publish: warning: ")) << result.err;
      EXPECT_NE(result.err.find(c.warning), std::string::npos) << result.err;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
  }
}

// The names are fixed when the tool is built, so the test runs two builds with the same page
// command. What one refuses the other takes, which shows that neither knows a fixed list of both.
TEST_F(PublishTool, TakesTheLauncherNamesItWasBuiltWith) {
  // This build's tool, and one built for a product whose main program is "Acme Notes.exe" and
  // whose launcher is "Acme Notes Launcher" (tests/CMakeLists.txt): each refuses its own
  // build's names, in any letter case, and stores an update under the other build's.
  MakePublisher();
  const std::string mainProgram = launcher::kMainProgram, own = launcher::kLauncherProgram;
  // The last part of the path is what counts, compared without letter case and without dots and
  // spaces at its end, which Windows drops from file names: "Setup/acme notes.EXE. " means "Acme
  // Notes.exe". The launcher's name is also kept for its .exe and .state files.
  const struct {
    std::string tool;
    std::string clientFile;
    std::string refusal;  // empty: the page is written
  } cases[] = {
      {ORVO_PUBLISH_OTHER_NAMES, "Acme Notes.exe", "names Acme Notes.exe, one of"},
      {ORVO_PUBLISH_OTHER_NAMES, "Setup/acme notes.EXE. ", "names acme notes.EXE. , one of"},
      {ORVO_PUBLISH_OTHER_NAMES, "Acme Notes Launcher", "names Acme Notes Launcher, one of"},
      {ORVO_PUBLISH_OTHER_NAMES, "Acme Notes Launcher.exe", "names Acme Notes Launcher.exe,"},
      {ORVO_PUBLISH_OTHER_NAMES, "Acme Notes Launcher.state", "one of the launcher's own files"},
      {ORVO_PUBLISH_OTHER_NAMES, mainProgram, ""},
      {ORVO_PUBLISH_OTHER_NAMES, own, ""},
      {ORVO_PUBLISH, mainProgram, "names " + mainProgram + ", one of"},
      {ORVO_PUBLISH, "Acme Notes.exe", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " --client-file " + c.clientFile);
    // Without this a page from an earlier row would hide a run that wrote nothing, or look like
    // the result of a refused one.
    fs::remove(work.File("page.html"));
    std::vector<std::string> args = PageArgs({{"--client-file", c.clientFile}});
    // Run is called directly because Tool would put this build's path first in every row.
    args.insert(args.begin(), c.tool);
    const Result result = Run(args);
    if (c.refusal.empty()) {
      EXPECT_EQ(result.code, 0) << result.err;
      EXPECT_TRUE(fs::exists(work.File("page.html")));
    } else {
      EXPECT_EQ(result.code, 1);
      EXPECT_NE(result.err.find(c.refusal), std::string::npos) << result.err;
      EXPECT_FALSE(fs::exists(work.File("page.html")));
    }
  }
  // The help lists the build's own names.
  EXPECT_NE(Run({ORVO_PUBLISH_OTHER_NAMES, "page", "--help"})
                .out.find("(Acme Notes.exe, Acme Notes Launcher, liborvo-gtk.so, Icons)"),
            std::string::npos);
  EXPECT_NE(Tool({"page", "--help"}).out.find("(" + mainProgram + ", " + own + ", liborvo-gtk.so"),
            std::string::npos);
}

// Runs the check as a script with pairs of names. A name is refused when it is not a plain file
// name, or when it equals another of the launcher's entries without regard to letter case, as
// "acme" does beside "Acme": on Windows both would be the same file.
TEST_F(PublishTool, TheBuildRefusesLauncherNamesTheLauncherCouldNotKeepApart) {
  // The configure step's check of ORVO_MAIN_PROGRAM_NAME and ORVO_LAUNCHER_NAME, run on its own.
  const std::string check = (fs::path(ORVO_SOURCE_DIR) / "cmake" / "LauncherNames.cmake").string();
  ASSERT_TRUE(fs::exists(check)) << check;
  const struct {
    std::string main;
    std::string launcher;
    std::string refusal;  // empty: taken
  } cases[] = {
      {"OrvoCommand.exe", "OrvoLauncher", ""},
      {"Acme Notes.exe", "Acme Notes Launcher", ""},
      {"acme-notes", "acme_notes_(launcher)+1.2", ""},
      {"", "OrvoLauncher", "ORVO_MAIN_PROGRAM_NAME \"\" is not a plain file name"},
      {"bin/Acme", "OrvoLauncher", "\"bin/Acme\" is not a plain file name"},
      {"Acme.exe", "Acme\\Launcher", "ORVO_LAUNCHER_NAME \"Acme\\Launcher\" is not"},
      {"Acme.exe.", "OrvoLauncher", "is not a plain file name"},
      {"-Acme", "OrvoLauncher", "is not a plain file name"},
      {".Acme", "OrvoLauncher", "is not a plain file name"},
      {"Acme\"Notes", "OrvoLauncher", "is not a plain file name"},
      {"Acme:Notes", "OrvoLauncher", "is not a plain file name"},
      {"Acm\xc3\xa9.exe", "OrvoLauncher", "is not a plain file name"},
      {"acme", "Acme", "is the name of one of the launcher's own entries (\"Acme\""},
      {"ACME.exe", "Acme", "own entries (\"Acme.exe\""},
      {"acme.STATE", "Acme", "own entries (\"Acme.state\""},
      {"icons", "OrvoLauncher", "own entries (\"Icons\""},
      {"LibOrvo-GTK.so", "OrvoLauncher", "own entries (\"liborvo-gtk.so\""},
      {"Acme.exe", "Icons", "ORVO_LAUNCHER_NAME \"Icons\" is the name of another entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main + " / " + c.launcher);
    // CMake reads the -D definitions before it runs the script, so they have to stand before -P.
    // There is no shell in between, and quotes, spaces and parentheses in the names arrive
    // unchanged.
    const Result configured =
        Run({"cmake", "-DMAIN=" + c.main, "-DLAUNCHER=" + c.launcher, "-P", check});
    if (c.refusal.empty()) {
      EXPECT_EQ(configured.code, 0) << configured.err;
    } else {
      // Any code but 0 will do, since the message below tells which rule refused the name.
      EXPECT_NE(configured.code, 0);
      // CMake wraps the message's lines.
      const std::string said = std::regex_replace(configured.err, std::regex("\\s+"), " ");
      EXPECT_NE(said.find(c.refusal), std::string::npos) << configured.err;
    }
  }
}

// Two implementations of one rule, the build's script and the tool, are given the same addresses
// and must agree on each. MakePublisher provides the key and signed file without which the page
// command would fail for another reason.
TEST_F(PublishTool, TheBuildRefusesTheInfoPageAddressesTheToolRefuses) {
  MakePublisher();
  // The configure step's check, run on its own (found through the source folder: __FILE__ may be
  // relative under a compiler cache); the tool takes an address for the update exactly when the
  // check takes it for the page.
  const std::string check = std::string(ORVO_SOURCE_DIR) + "/cmake/InfoPageUrl.cmake";
  ASSERT_TRUE(fs::exists(check)) << check;
  // The scheme may be http or https in any letter case, or missing. A port is refused even when it
  // is 80, and so are a user name, an empty host and a missing slash after the host. A semicolon
  // may stand in the path but not in the host.
  const struct {
    std::string url;
    bool fetched;
  } cases[] = {
      {"http://updates.orvo.example/OrvoDemoUpdate/metatags.tags", true},
      {"hTtP://U-1_x.example/", true},
      {"updates.example/Orvo/metatags.tags", true},
      {"http://127.0.0.1/info?a=b;c", true},
      {"https://updates.example/info", true},
      {"ftp://updates.example/info", false},
      {"http://updates.example:80/info", false},
      {"http://user@updates.example/info", false},
      {"http://up;dates.example/info", false},
      {"http://up dates.example/info", false},
      {"http://upd\xc3\xa4tes.example/info", false},
      {"http://updates.example", false},
      {"http:///info", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The address is one argument, spaces and semicolons included. For the empty one the
    // definition ends after the equals sign, so the script sees an empty value.
    const Result configured = Run({"cmake", "-DORVO_INFO_PAGE_URL=" + c.url, "-P", check});
    if (c.fetched) {
      EXPECT_EQ(configured.code, 0) << configured.err;
    } else {
      EXPECT_NE(configured.code, 0);
      // CMake wraps the message's lines.
      const std::string message = std::regex_replace(configured.err, std::regex("\\s+"), " ");
      EXPECT_NE(
          message.find("ORVO_INFO_PAGE_URL \"" + c.url + "\" is an address the launcher refuses"),
          std::string::npos)
          << configured.err;
    }
    // The address goes to --download here, so the tool judges it as the update's address while the
    // script judged it as the page's. A refusal has exit code 1, the code for a value that cannot
    // be used.
    const Result page = Tool(PageArgs({{"--download", c.url}}));
    EXPECT_EQ(page.code, c.fetched ? 0 : 1) << page.err;
  }
}

}  // namespace
