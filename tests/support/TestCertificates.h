#pragma once
// Certificates made at test time with the openssl command: a certificate authority of the test's
// own and server certificates it signs, as PEM files in a folder the test owns. Nothing made here
// is ever trusted outside the test that points a client at it.

#include <string>

namespace testsupport {

struct ServerCertificate {
  std::string certificateFile;
  std::string keyFile;
};

class TestAuthority {
 public:
  // A new self-signed authority (P-256 key, CA:TRUE, valid for two days) written into `folder`
  // as NAME.pem and NAME.key. Throws std::runtime_error when openssl fails.
  TestAuthority(std::string folder, std::string name);

  // The authority's certificate: what a client is told to trust.
  const std::string& CertificateFile() const { return certificate_; }

  // A server certificate for `hostName` (its subjectAltName) signed by this authority, written
  // as FILEBASE.pem and FILEBASE.key in the same folder.
  ServerCertificate Issue(const std::string& hostName, const std::string& fileBase) const;

 private:
  std::string folder_;
  std::string certificate_;
  std::string key_;
};

}  // namespace testsupport
