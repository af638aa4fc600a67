// A throwaway PKI made with the openssl command in a temporary directory:
// a CA, server certificates (valid, expired, wrong name, self-signed), a
// client certificate in PEM, DER and PKCS#12, a CRL revoking a server, and
// OCSP answers (server.ocsp good, revoked.ocsp revoked).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tlstest {

struct Pki {
  // Stays empty until make() has created the directory; the destructor relies on that to know
  // whether there is anything to remove.
  std::string dir;
  // True only when every command in make() succeeded. Tests must check it before using a file.
  bool ok = false;

  std::string path(const std::string &name) const { return dir + "/" + name; }

  bool sh(const std::string &cmd) const {
    // The parentheses make the redirection cover a whole pipeline or list of commands, so all
    // output lands in log.txt. Each command starts in the directory, which is why file names can
    // be relative.
    std::string full = "cd '" + dir + "' && (" + cmd + ") >>log.txt 2>&1";
    return std::system(full.c_str()) == 0;
  }

  void write(const std::string &name, const std::string &text) const {
    std::ofstream(path(name)) << text;
  }

  // Signs NAME.csr with the CA; extra are `openssl ca` arguments.
  bool sign(const std::string &name, const std::string &san, const std::string &extra = "") {
    // The names a client compares with the host come from this extension file, not from the
    // request.
    write(name + ".ext", "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\n");
    return sh("openssl ca -batch -config ca.cnf -notext -extfile " + name + ".ext -in " + name +
              ".csr -out " + name + ".crt " + extra);
  }

  bool key_and_csr(const std::string &name, const std::string &cn) {
    return sh("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
              name + ".key -out " + name + ".csr -subj /CN=" + cn);
  }

  // A signed OCSP answer for NAME.crt in NAME.ocsp (DER).
  bool ocsp(const std::string &name) const {
    // The CA signs the answer itself. Whether it says good or revoked comes from index.txt, so a
    // revocation must be recorded there before this runs.
    return sh(
        "openssl ocsp -index index.txt -rsigner ca.crt -rkey ca.key -CA ca.crt -issuer ca.crt "
        "-cert " +
        name + ".crt -respout " + name + ".ocsp -ndays 1");
  }

  void make() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vorp-tls-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    // unique_subject=no is needed because the server, expired and revoked certificates all have
    // the subject CN=localhost.
    write("ca.cnf",
          "[ca]\ndefault_ca=d\n[d]\ndir=.\ndatabase=index.txt\nnew_certs_dir=.\n"
          "serial=serial\ncrlnumber=crlnumber\ndefault_md=sha256\ndefault_days=30\n"
          "default_crl_days=30\npolicy=p\nunique_subject=no\n[p]\ncommonName=supplied\n");
    write("index.txt", "");
    // The server certificate is signed first and so gets serial number 1000, which the certificate
    // chain test expects. Signing another one before it would break that test.
    write("serial", "1000\n");
    write("crlnumber", "1000\n");
    // The chain stops at the first failure, and its order matters. The CA's certificate and key
    // are added to ca.cnf before anything is signed, a certificate is revoked before the CRL is
    // generated, and the OCSP answers come last because they read the finished index. The chain
    // file puts the server's certificate before the CA's, the order in which a server sends them.
    ok = sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
            "-out ca.crt -days 30 -subj '/CN=Test Root' -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign") &&
         sh("sed -i 's/^\\[d\\]/[d]\\ncertificate=ca.crt\\nprivate_key=ca.key/' ca.cnf") &&
         key_and_csr("server", "localhost") &&
         sign("server", "DNS:localhost,IP:127.0.0.1,IP:::1") &&
         key_and_csr("expired", "localhost") &&
         sign("expired", "DNS:localhost,IP:127.0.0.1",
              "-startdate 20200101000000Z -enddate 20200201000000Z") &&
         key_and_csr("wrong", "other.invalid") && sign("wrong", "DNS:other.invalid") &&
         key_and_csr("revoked", "localhost") && sign("revoked", "DNS:localhost,IP:127.0.0.1") &&
         sh("openssl ca -batch -config ca.cnf -revoke revoked.crt") &&
         sh("openssl ca -batch -config ca.cnf -gencrl -out ca.crl") &&
         key_and_csr("client", "client") && sign("client", "DNS:client") &&
         sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "
            "self.key -out self.crt -days 30 -subj /CN=localhost "
            "-addext subjectAltName=DNS:localhost,IP:127.0.0.1") &&
         sh("openssl x509 -in client.crt -outform DER -out client.der") &&
         sh("openssl pkey -in client.key -outform DER -out client.key.der") &&
         sh("openssl pkcs12 -export -in client.crt -inkey client.key -passout pass:s3cret "
            "-out client.p12") &&
         sh("openssl pkey -in client.key -aes256 -passout pass:s3cret -out client.enc.key") &&
         sh("openssl pkey -in server.key -pubout -out server.pub") &&
         sh("openssl pkey -in server.key -pubout -outform DER -out server.pub.der") &&
         sh("openssl pkey -in server.key -pubout -outform DER | openssl dgst -sha256 -binary | "
            "openssl base64 -A > server.pin") &&
         sh("cat server.crt ca.crt > server.chain.crt") && ocsp("server") && ocsp("revoked");
  }

  // Returns the first line only, without its line break, which suits one-line files such as
  // server.pin. A missing file gives an empty string.
  std::string read(const std::string &name) const {
    std::ifstream f(path(name));
    std::string s;
    std::getline(f, s);
    return s;
  }

  ~Pki() {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
};

}  // namespace tlstest
