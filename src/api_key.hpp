#pragma once
// Where the chat service's API key is kept: the desktop's secret service
// (Secret Service over D-Bus), or, when none answers or the one that answers
// will not take the key (a locked collection), a file in the configuration
// folder that only the user may read.
#include <stdexcept>
#include <string>

namespace halvorn {

class KeyStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ApiKeyStore {
 public:
  // `config_dir`: the program's configuration folder (created when the fallback file is written).
  explicit ApiKeyStore(std::string config_dir);

  // The stored key, "" when none. A key left in the fallback file moves into
  // the secret service once one takes it, replacing the service's older copy;
  // until then it is used as it stands. An empty file holds no key. Throws
  // KeyStoreError when the file cannot be read (not a regular file of at most
  // 4 KiB) or the service holds the key in a locked collection.
  std::string load() const;
  // Replaces the stored key; "" removes it. A key the service refuses is kept in the file.
  void store(const std::string& key) const;

  std::string fallback_path() const { return config_dir_ + "/groq-api-key"; }

 private:
  std::string config_dir_;
};

// Whether a secret service answers on the session bus (its name has an owner
// or can be started by the bus).
bool secret_service_answers();

}  // namespace halvorn
