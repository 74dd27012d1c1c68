// Test servers started per test on free loopback ports: the service stand-in and nginx,
// plus a throw-away certificate authority for HTTPS.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vela_test {

// A CA and a server certificate for 127.0.0.1 and localhost, made with the openssl tool.
struct TestCa {
  std::string ca_pem;      // trust this (CaBundle)
  std::string cert_pem;    // server certificate signed by the CA
  std::string key_pem;     // its key
  // Writes the files into dir; false when the openssl tool failed.
  bool Create(const std::string& dir);
};

// The service stand-in (build/bin/vela-service) as a child process.
class ServiceProcess {
 public:
  ~ServiceProcess();
  // Starts it with the release folder and extra command-line arguments (see the tool's
  // --help); waits for its ready line. False when it did not come up.
  bool Start(const std::string& release_dir, const std::vector<std::string>& extra_args = {});
  void Stop();
  int http_port() const { return http_port_; }
  int https_port() const { return https_port_; }  // 0 without --tls-cert
  std::string http_base() const;   // "http://127.0.0.1:PORT/"
  std::string https_base() const;  // "https://127.0.0.1:PORT/"

 private:
  int pid_ = -1;
  int http_port_ = 0;
  int https_port_ = 0;
};

// nginx serving a folder read-only on a free loopback port (HEAD, Range, Content-Length).
class NginxProcess {
 public:
  ~NginxProcess();
  bool Start(const std::string& root_dir);
  void Stop();
  int port() const { return port_; }
  std::string base() const;  // "http://127.0.0.1:PORT/"

 private:
  std::string conf_dir_;
  int pid_ = -1;
  int port_ = 0;
};

// A free TCP port on 127.0.0.1 at the moment of the call.
int FreeLoopbackPort();
// Runs argv (no shell), waits, returns the exit status (-1 when it could not start).
int RunProcess(const std::vector<std::string>& argv);
// The same with the child's stdout and stderr collected into output.
int RunProcessCapture(const std::vector<std::string>& argv, std::string& output);

}  // namespace vela_test
