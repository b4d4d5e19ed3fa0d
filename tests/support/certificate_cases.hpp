// The peer's certificate checks, one table for the layers that make them: a TLS
// stream over a socket the test connects itself (tls_test) and a Client over HTTPS
// (https_client_test). The certificates are those support/make-test-certificates
// makes; names resolve as support/hosts says.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace Net::Weather::testing {

// The chain up to a trusted CA, its validity, and the host: a name against the
// certificate's DNS entries, an address against its IP entries.
struct CertificateCase {
  std::string name;         // an identifier, for the parameterized tests' names
  std::string certificate;  // the served certificate's file stem
  std::string host;         // what the client verifies: a name or an address, without brackets
  std::string address;      // where a socket the test connects itself goes (a client resolves `host`)
  std::string failure;      // the handshake's failure ("tls: certificate verify failed: ..."), or "" when verified
};

inline void PrintTo(const CertificateCase& c, std::ostream* out) { *out << c.name; }

inline const std::vector<CertificateCase>& certificateCases() {
  const std::string verifyFailed = "tls: certificate verify failed: ";
  // A name that does not match says which name was expected.
  const auto mismatch = [&](const std::string& kind, const std::string& host) {
    return verifyFailed + kind + " mismatch (expected " + host + ")";
  };
  static const std::vector<CertificateCase> cases = {
      {"NameOverIpv4", "tls-test", "tls.test", "127.0.0.1", ""},
      {"OtherNameOfTheSameCertificate", "tls-test", "localhost", "::1", ""},
      {"AnotherName", "other-name", "tls.test", "127.0.0.1", mismatch("hostname", "tls.test")},
      {"Expired", "expired", "tls.test", "127.0.0.1", verifyFailed + "certificate has expired"},
      {"UntrustedCa", "untrusted", "tls.test", "127.0.0.1", verifyFailed + "unable to get local issuer certificate"},
      {"IpEntryByIpv4Address", "ip-address", "127.0.0.1", "127.0.0.1", ""},
      {"IpEntryByIpv6Address", "ip-address", "::1", "::1", ""},
      {"NameCertificateReachedByAddress", "tls-test", "127.0.0.1", "127.0.0.1", mismatch("IP address", "127.0.0.1")},
      {"AddressCertificateReachedByName", "ip-address", "localhost", "127.0.0.1", mismatch("hostname", "localhost")},
      {"AddressCertificateReachedByTestName", "ip-address", "tls.test", "127.0.0.1", mismatch("hostname", "tls.test")},
      // A name is matched against the DNS entries alone, never the subject's common name.
      {"CommonNameWithoutDnsEntries", "common-name", "tls.test", "127.0.0.1", mismatch("hostname", "tls.test")},
      {"WildcardForAWholeLabel", "wildcard", "foo.example.test", "127.0.0.1", ""},
      {"WildcardForPartOfALabel", "partial-wildcard", "foo.example.test", "127.0.0.1",
       mismatch("hostname", "foo.example.test")},
      // The absolute form of a name is the name: its one final dot is not matched.
      {"NameWithItsFinalDot", "tls-test", "tls.test.", "127.0.0.1", ""},
  };
  return cases;
}

}  // namespace Net::Weather::testing
