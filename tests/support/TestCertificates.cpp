/*
 * Makes certificates by running the openssl command as a child process and waiting for it to end.
 * A TestAuthority signs itself on construction; Issue then hands its certificate and key files
 * back to openssl as the signer, so both must still be in the folder. Each run leaves a log beside
 * the files it makes.
 */
#include "tests/support/TestCertificates.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/support/Sandbox.h"

extern char** environ;

namespace testsupport {
namespace {

// Runs `openssl ARGS...`; its output goes to `log`, which the error quotes.
void RunOpenssl(std::vector<std::string> args, const std::string& log) {
  // This is argv[0]; it moves the subcommand to args[1], which the error below names.
  args.insert(args.begin(), "openssl");
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change before the spawn.
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order added: descriptor 1 must already be the log when 2 is copied
  // from it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // Checked left to right: a failed spawn leaves no child to wait for, and an exit code means
  // something only after a normal exit.
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    throw std::runtime_error("openssl " + args[1] + " failed: " + ReadFile(log));
}

// `openssl req -x509` with a fresh P-256 key; the extensions given override the configuration's.
void MakeCertificate(const std::string& base, const std::string& subject,
                     const std::vector<std::string>& extensions,
                     const std::vector<std::string>& signer) {
  std::vector<std::string> args = {"req", "-x509", "-new", "-nodes", "-days", "2"};
  args.insert(args.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
  args.insert(args.end(),
              {"-subj", "/CN=" + subject, "-keyout", base + ".key", "-out", base + ".pem"});
  for (const std::string& extension : extensions) {
    args.push_back("-addext");
    args.push_back(extension);
  }
  // With no signer the certificate is self-signed; Issue passes -CA and -CAkey here.
  args.insert(args.end(), signer.begin(), signer.end());
  RunOpenssl(std::move(args), base + ".log");
}

}  // namespace

// The folder parameter is moved from first, so the later initialisers read folder_, which is
// declared before them.
TestAuthority::TestAuthority(std::string folder, std::string name)
    : folder_(std::move(folder)),
      certificate_(folder_ + "/" + name + ".pem"),
      key_(folder_ + "/" + name + ".key") {
  MakeCertificate(folder_ + "/" + name, "Orvo test authority " + name,
                  {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign"}, {});
}

ServerCertificate TestAuthority::Issue(const std::string& hostName,
                                       const std::string& fileBase) const {
  const std::string base = folder_ + "/" + fileBase;
  MakeCertificate(base, hostName,
                  {"subjectAltName=DNS:" + hostName, "basicConstraints=critical,CA:FALSE",
                   "extendedKeyUsage=serverAuth"},
                  {"-CA", certificate_, "-CAkey", key_});
  return {base + ".pem", base + ".key"};
}

}  // namespace testsupport
