// The publisher tool run as a process in a sandbox folder: keys, signing and verifying (checked
// against the openssl command line), info pages read back by the component's own parser, every
// refusal leaving the folder exactly as it was, and warnings about what the launcher would not
// run; the build's check of the info page address against the same addresses.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "platform/Signature.h"
#include "tests/support/Sandbox.h"
#include "webupdate/InfoPage.h"
#include "webupdate/WebUpdate.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::Sandbox;

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  char digits[3];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// A payload longer than one 64 KiB read, with every byte value in it.
std::string Payload() {
  std::string payload(200000, '\0');
  std::uint32_t state = 7;
  for (char& c : payload) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return payload;
}

// The 80-byte message that is signed, built here from the published layout: magic || SHA-512.
std::string SignedMessage(const std::string& payload) {
  std::array<unsigned char, 64> digest{};
  unsigned int length = 0;
  EVP_Digest(payload.data(), payload.size(), digest.data(), &length, EVP_sha512(), nullptr);
  return "OrvoSigEd25519v1" + std::string(digest.begin(), digest.end());
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class PublishTool : public ::testing::Test {
 protected:
  // Runs a program (found on the PATH) in the work folder; its output goes to another folder so
  // the work folder holds only what the program itself wrote.
  Result Run(const std::vector<std::string>& args) {
    const std::string out = capture.File("out"), err = capture.File("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, work.Path().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const auto& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    Result result;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid) {
      ADD_FAILURE() << "cannot run " << args[0];
      return result;
    }
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = testsupport::ReadFile(out);
    result.err = testsupport::ReadFile(err);
    return result;
  }

  Result Tool(std::vector<std::string> args) {
    args.insert(args.begin(), ORVO_PUBLISH);
    return Run(args);
  }

  void MustRun(const std::vector<std::string>& args) {
    const Result result = args[0] == "openssl" ? Run(args) : Tool(args);
    ASSERT_EQ(result.code, 0) << args[0] << " " << args[1] << ": " << result.err;
  }

  std::string Raw(const std::string& publicPem) {
    const auto keys = platform::LoadPublicKeysPemFile(work.File(publicPem));
    return keys.size() == 1 ? Hex(keys[0]) : "no single key";
  }

  // Every file of the work folder with its content and mode.
  std::map<std::string, std::pair<std::string, mode_t>> Snapshot() const {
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
};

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
  };
  for (const auto& c : cases) {
    const Result result = Tool(c.args);
    EXPECT_EQ(result.code, 0) << c.usage;
    EXPECT_TRUE(result.out.starts_with(c.usage)) << result.out;
  }
}

TEST_F(PublishTool, KeygenMakesAnEd25519PairWithAPrivateKeyOnlyItsOwnerReads) {
  const Result result = Tool({"keygen", "--private", "key.pem", "--public", "key.pub.pem"});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(ModeOf(work.File("key.pem")), 0600u);
  // The public file is the public half of the private key (and an Ed25519 key: only those load).
  MustRun({"openssl", "pkey", "-in", "key.pem", "-pubout", "-out", "derived.pub.pem"});
  EXPECT_EQ(work.Read("derived.pub.pem"), work.Read("key.pub.pem"));
  EXPECT_EQ(result.out, "public key: " + Raw("key.pub.pem") + "\n");
}

TEST_F(PublishTool, ItsSignatureVerifiesWithOpensslAndWithItself) {
  MustRun({"keygen", "--private", "key.pem", "--public", "key.pub.pem"});
  const std::string payload = Payload();
  work.Write("update.bin", payload);
  fs::permissions(work.File("update.bin"), fs::perms(0750));

  MustRun({"sign", "--key", "key.pem", "update.bin", "--output", "signed.bin"});
  EXPECT_EQ(work.Read("update.bin"), payload);
  const std::string signedFile = work.Read("signed.bin");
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

  const mode_t mode = ModeOf(work.File("signed.bin"));
  const Result verified = Tool({"verify", "--trust", "key.pub.pem", "signed.bin"});
  EXPECT_EQ(verified.code, 0) << verified.err;
  EXPECT_EQ(verified.out, "verified: signed by " + Raw("key.pub.pem") + "\n");
  EXPECT_EQ(work.Read("signed.bin"), signedFile);
  EXPECT_EQ(ModeOf(work.File("signed.bin")), mode);

  // In place: the same bytes (Ed25519 is deterministic), and the file keeps its mode.
  MustRun({"sign", "--key", "key.pem", "update.bin"});
  EXPECT_EQ(work.Read("update.bin"), signedFile);
  EXPECT_EQ(ModeOf(work.File("update.bin")), 0750u);
}

TEST_F(PublishTool, VerifiesASignatureMadeByOpensslAgainstAnyOfSeveralTrustedKeys) {
  MustRun({"keygen", "--private", "other.pem", "--public", "other.pub.pem"});
  MustRun({"openssl", "genpkey", "-algorithm", "ed25519", "-out", "key.pem"});
  MustRun({"openssl", "pkey", "-in", "key.pem", "-pubout", "-out", "key.pub.pem"});
  const std::string payload = Payload();
  work.Write("msg80", SignedMessage(payload));
  MustRun({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", "key.pem", "-in", "msg80", "-out",
           "sig"});
  const auto key = platform::LoadPublicKeysPemFile(work.File("key.pub.pem"));
  ASSERT_EQ(key.size(), 1u);
  work.Write("update.bin", payload + work.Read("sig") + std::string(key[0].begin(), key[0].end()) +
                               "OrvoSigEd25519v1");

  const Result result =
      Tool({"verify", "--trust", "other.pub.pem", "--trust", "key.pub.pem", "update.bin"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "verified: signed by " + Raw("key.pub.pem") + "\n");
}

const std::string kLeftOut = "(left out)";

// The page's arguments with some options changed, added, or left out (kLeftOut).
std::vector<std::string> PageArgs(const std::vector<std::pair<std::string, std::string>>& changes,
                                  const std::string& output = "page.html") {
  std::vector<std::pair<std::string, std::string>> options = {{"--product", "Orvo"},
                                                              {"--version", "1.2"},
                                                              {"--download", "http://u.example/x"},
                                                              {"--client-file", "OrvoSetup.bin"},
                                                              {"--output", output}};
  for (const auto& change : changes) {
    const auto it = std::find_if(options.begin(), options.end(),
                                 [&](const auto& o) { return o.first == change.first; });
    if (it == options.end())
      options.push_back(change);
    else
      it->second = change.second;
  }
  std::vector<std::string> args = {"page"};
  for (const auto& [name, value] : options) {
    if (value == kLeftOut) continue;
    args.push_back(name);
    args.push_back(value);
  }
  return args;
}

TEST_F(PublishTool, PageValuesReadBackExactlyByTheComponentParser) {
  work.Write("notes.txt",
             "Fixes:\n<script>alert(1)</script>\n"
             "<META NAME=\"wuDownload\" CONTENT=\"http://evil.example/\">\n"
             "<META NAME=wuVersion CONTENT=9.9>\n");
  const std::string v254(254, 'v');
  const std::string url254 = "http://u.example/" + std::string(254 - 17, 'v');
  webupdate::InfoValues all;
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
        "wuRedirection", "wuAuthor", "wuEmail"},
       "&lt;script&gt;alert(1)&lt;/script&gt;\n&lt;META NAME=&quot;wuDownload&quot;"},
      {PageArgs({}),
       minimal,
       {"wuProduct", "wuVersion", "wuDownload", "wuClientSideName", "wuRunParameters"},
       ""},
      {PageArgs({{"--download", url254}, {"--run-parameters", v254}, {"--notes-text", "a & b"}}),
       longest,
       {"wuProduct", "wuVersion", "wuDownload", "wuClientSideName", "wuRunParameters"},
       "<pre>a &amp; b</pre>"},
  };
  const TTagInfo defaults;
  const webupdate::TagNames names{defaults.Author(),         defaults.Email(),
                                  defaults.ClientFileName(), defaults.Download(),
                                  defaults.ProductName(),    defaults.Redirection(),
                                  defaults.RunParameters(),  defaults.Version()};
  const std::regex tagLine(R"re(<META NAME="(\w+)" CONTENT="[^"]*">)re");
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

    std::vector<std::string> tags;
    std::smatch match;
    for (const auto& line : lines) {
      // Every line the component takes a name from is one of ours, in the exact form; the
      // escaped notes give none.
      if (webupdate::ExtractTagName(line).empty()) continue;
      EXPECT_TRUE(std::regex_match(line, match, tagLine)) << line;
      tags.push_back(match[1]);
    }
    EXPECT_EQ(tags, c.tags);
    EXPECT_NE(page.find(c.notesShown), std::string::npos) << page;
  }
}

TEST_F(PublishTool, RefusesWithOneLineAndLeavesTheFolderAsItWas) {
  MustRun({"keygen", "--private", "key.pem", "--public", "key.pub.pem"});
  MustRun({"keygen", "--private", "other.pem", "--public", "other.pub.pem"});
  MustRun({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
           "ec.pem"});
  MustRun({"openssl", "genpkey", "-algorithm", "ed25519", "-aes-256-cbc", "-pass", "pass:secret",
           "-out", "encrypted.pem"});
  const std::string payload = Payload();
  work.Write("update.bin", payload);
  work.Write("short.bin", "short");
  MustRun({"sign", "--key", "key.pem", "update.bin", "--output", "signed.bin"});
  std::string tampered = work.Read("signed.bin");
  tampered[1000] ^= 1;
  work.Write("tampered.bin", tampered);
  work.Write("nul-notes.txt", std::string("line\0line", 9));
  fs::create_directory(work.File("folder"));

  const struct {
    std::vector<std::string> args;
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
      {PageArgs({{"--download", "https://u.example/x"}}), 1,
       "--download: \"https:\" names a port or another scheme"},
      {PageArgs({{"--download", "http://u.example:8080/x"}}), 1,
       "\"u.example:8080\" names a port or another scheme"},
      {PageArgs({{"--download", "http://user@u.example/x"}}), 1,
       "\"user@u.example\" is not a host name the launcher connects to"},
      {PageArgs({{"--download", "http://u.example"}}), 1, "has no \"/\" after the host"},
      {PageArgs({{"--redirection", "http://u.ex ample/info.html"}}), 1,
       "--redirection: \"u.ex ample\" is not a host name"},
      {PageArgs({{"--client-file", "OrvoCommand.exe"}}), 1,
       "names OrvoCommand.exe, one of the launcher's own files"},
      {PageArgs({{"--client-file", "Setup\\OrvoLauncher"}}), 1, "names OrvoLauncher, one of"},
      {PageArgs({{"--client-file", "C:liborvo-gtk.so"}}), 1, "names liborvo-gtk.so, one of"},
      {PageArgs({{"--client-file", "bin/Icons"}}), 1, "names Icons, one of"},
      {PageArgs({{"--client-file", "Setup/"}}), 1, "--client-file: \"Setup/\" names no file"},
      {PageArgs({{"--client-file", "a/.."}}), 1, "\"a/..\" names no file"},
      {PageArgs({{"--client-file", "."}}), 1, "\".\" names no file"},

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
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Snapshot(), before) << "the folder changed";
  }
}

TEST_F(PublishTool, WarnsAboutWhatTheLauncherWouldNotRunAndStillWrites) {
  MustRun({"keygen", "--private", "key.pem", "--public", "key.pub.pem"});
  // The launcher runs only updates of more than 500000 bytes, signature block included.
  work.Write("largest-skipped.bin", std::string(500000 - 112, 'x'));
  work.Write("smallest-run.bin", std::string(500001 - 112, 'x'));

  const struct {
    std::vector<std::string> args;
    std::string output;
    std::string written;  // a part of the output
    std::string warning;  // empty: none
  } cases[] = {
      {PageArgs({{"--version", "1.2b"}}), "page.html", "CONTENT=\"1.2b\"",
       "--version: \"1.2b\" is not dotted whole numbers such as 1.4.0.12; the launcher compares "
       "versions part by part as numbers, and \"2b\" is none"},
      {PageArgs({{"--version", "1..2"}}), "page.html", "CONTENT=\"1..2\"", "and \"\" is none"},
      {PageArgs({{"--version", "v1.2"}}), "page.html", "CONTENT=\"v1.2\"", "\"v1\" is none"},
      {PageArgs({{"--version", "1.-2"}}), "page.html", "CONTENT=\"1.-2\"", "\"-2\" is none"},
      // Past the signed 32-bit range the component reads a part as 0.
      {PageArgs({{"--version", "1.2147483648"}}), "page.html", "CONTENT=\"1.2147483648\"",
       "\"2147483648\" is none"},
      {PageArgs({{"--version", "1.2147483647"}}), "page.html", "CONTENT=\"1.2147483647\"", ""},
      {PageArgs({{"--version", "1.2.3.4"}}), "page.html", "CONTENT=\"1.2.3.4\"", ""},
      {PageArgs({{"--version", "7"}, {"--download", "HTTP://U-1_x.example/Setup.bin"}}),
       "page.html", "CONTENT=\"HTTP://U-1_x.example/Setup.bin\"", ""},
      {PageArgs({{"--download", "u.example/Setup.bin"}, {"--client-file", "Folder\\.Icons"}}),
       "page.html", "CONTENT=\"Folder\\.Icons\"", ""},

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

TEST_F(PublishTool, TheBuildRefusesTheInfoPageAddressesTheToolRefuses) {
  // The configure step's check, run on its own (the project's source folder holds this file);
  // the tool takes an address for the update exactly when the check takes it for the page.
  const std::string check =
      (fs::path(__FILE__).parent_path().parent_path() / "cmake" / "InfoPageUrl.cmake").string();
  ASSERT_TRUE(fs::exists(check)) << check;
  const struct {
    std::string url;
    bool fetched;
  } cases[] = {
      {"http://updates.orvo.example/OrvoDemoUpdate/metatags.tags", true},
      {"hTtP://U-1_x.example/", true},
      {"updates.example/Orvo/metatags.tags", true},
      {"http://127.0.0.1/info?a=b;c", true},
      {"https://updates.example/info", false},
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
    const Result page = Tool(PageArgs({{"--download", c.url}}));
    EXPECT_EQ(page.code, c.fetched ? 0 : 1) << page.err;
  }
}

}  // namespace
