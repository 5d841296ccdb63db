// A second process for the Secret Service keychain test: one call of the
// program's keychain on the session bus it was started with, the answer on
// standard output.
//
//   sorvane_keychain_helper find <service> <account>         "found <data>" or "absent"
//   sorvane_keychain_helper set <service> <account> <data>   "stored"
//   sorvane_keychain_helper delete <service> <account>       "deleted"
//   sorvane_keychain_helper count <service> <account>        how many items carry these two attributes
//
// Exit status 0; 1 with the reason on standard error when the keychain failed;
// 2 for a wrong command line.
#include <libsecret/secret.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/secret_service_keychain.h"

namespace {

int failed(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

// Every item with these attributes, whichever schema stored it: a replaced
// item must not leave its old copy behind.
int count_items(const std::string& service, const std::string& account) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) {
    const std::string why = error->message;
    g_error_free(error);
    return failed("search failed: " + why);
  }
  std::printf("%u\n", g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string op = argc > 1 ? argv[1] : "";
  const int wanted = op == "set" ? 5 : 4;
  if (argc != wanted || (op != "find" && op != "set" && op != "delete" && op != "count")) {
    std::fprintf(stderr, "usage: %s find|set|delete|count <service> <account> [data]\n", argv[0]);
    return 2;
  }
  const std::string service = argv[2], account = argv[3];
  if (op == "count") return count_items(service, account);

  std::string why_not;
  auto keychain = platform::open_secret_service_keychain(std::chrono::seconds(10), &why_not);
  if (!keychain) return failed("no secret service: " + why_not);
  if (op == "find") {
    auto item = keychain->find_generic_password(service, account);
    if (!item) return failed(item.error().message);
    std::printf("%s\n", *item ? ("found " + **item).c_str() : "absent");
  } else if (op == "set") {
    auto stored = keychain->set_generic_password(service, account, argv[4]);
    if (!stored) return failed(stored.error().message);
    std::printf("stored\n");
  } else {
    auto deleted = keychain->delete_generic_password(service, account);
    if (!deleted) return failed(deleted.error().message);
    std::printf("deleted\n");
  }
  return 0;
}
