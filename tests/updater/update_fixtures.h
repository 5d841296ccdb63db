// Test material for the updater: a minisign key pair made for the test run,
// signatures in both algorithms, and gzip-compressed tar packages.
//
//   updater_test::SigningKey key;                           // fresh Ed25519 pair
//   std::string sig = key.sign(package, "timestamp:1\tversion:1.0.16");
//   std::string pkg = updater_test::tar_gz({{"sorvane/sorvane", "#!/bin/sh\n", 0755}});
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace updater_test {

inline std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

class SigningKey {
 public:
  SigningKey() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    crypto_sign_keypair(pk_, sk_);
    randombytes_buf(id_, sizeof id_);
  }

  // The base64 text of the public key file, as the configuration holds it.
  std::string public_key() const {
    const std::string raw = std::string("Ed") + bytes(id_, 8) + bytes(pk_, 32);
    return b64("untrusted comment: minisign public key\n" + b64(raw) + "\n");
  }

  // The base64 text of a signature file for `data`. `prehashed`: the "ED"
  // algorithm (the BLAKE2b-512 hash is signed). `tamper_comment`: the file
  // names another trusted comment than the one signed.
  std::string sign(const std::string& data, const std::string& trusted_comment, bool prehashed = false,
                   const std::string& tamper_comment = "") const {
    unsigned char sig[64];
    if (prehashed) {
      unsigned char hash[64];
      crypto_generichash(hash, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, hash, 64, sk_);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk_);
    }
    const std::string global_input = bytes(sig, 64) + trusted_comment;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk_);
    const std::string line = std::string(prehashed ? "ED" : "Ed") + bytes(id_, 8) + bytes(sig, 64);
    const std::string shown = tamper_comment.empty() ? trusted_comment : tamper_comment;
    return b64("untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " +
               shown + "\n" + b64(bytes(global, 64)) + "\n");
  }

  // The same key pair with another key id, for a signature whose id does not match.
  void change_id() { id_[0] ^= 0xFF; }

 private:
  static std::string bytes(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
  unsigned char pk_[32];
  unsigned char sk_[64];
  unsigned char id_[8];
};

struct Entry {
  std::string name;
  std::string content;  // files only
  int mode = 0644;
  enum Kind { File, Dir, Symlink, Hardlink } kind = File;
  std::string link;  // Symlink, Hardlink
};

inline std::string tar_gz(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  auto write_cb = [](archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  archive_write_open(a, &out, nullptr, write_cb, nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case Entry::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == Entry::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A package holding a new installation folder "sorvane" with its program
// and a marker file naming `version`.
inline std::string installation_package(const std::string& version) {
  return tar_gz({{"sorvane/", "", 0755, Entry::Dir},
                 {"sorvane/sorvane", "#!/bin/sh\necho " + version + "\n", 0755},
                 {"sorvane/VERSION", version, 0644}});
}

}  // namespace updater_test
