/*
 * Turns the configured endpoints into one answer about a newer release, and fetches a package by
 * its address. query_feed fills in an endpoint's template, sends the request, reads the body as
 * strict JSON, has read_release check the fields and compares the version found with the running
 * one; a failure on the way either ends the check or passes on to the next endpoint. query_feed
 * and download_package build their HTTP client from the same settings and differ in time budget
 * and size cap. The response handlers write into locals of the running call, so nothing of one
 * request reaches the next.
 */
#include "updater/feed.h"


#include <memory>
#include <regex>

#include <nlohmann/json.hpp>

#include "common/http_client.h"
#include "common/net_entry.h"
#include "common/strict_json.h"
#include "updater/codes.h"
#include "updater/semver.h"

namespace updater {
namespace {

// The search goes on behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty: find would match at once each time and the loop would
// not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// "1.0.0+5" becomes "1.0.0%2B5": "+" is 0x2B, whose two halves 2 and 11 index HEX. It is encoded
// because many servers read a bare "+" in a query as a space.
std::string encode_version(std::string_view v) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned, since a negative char would make c >> 4 a negative index into HEX.
  for (unsigned char c : v) {
    if (c < 0x20 || c >= 0x7F || c == '+') {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool is_absolute_url(const std::string& text) {
  // libcurl's parser, in the network module the feed was fetched through.
  auto net = common::http::net::entry();
  // When the network module's entry cannot be had the answer is false too, so fill_template then
  // reports INVALID_ENDPOINT.
  return net && (*net)->absolute_url(text.c_str());
}

// The pattern settles the shape and the code below it the ranges. The groups handed to stoi are
// two digits each, so the conversion cannot throw.
bool valid_rfc3339(const std::string& s) {
  static const std::regex RE(
      R"(^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-](\d{2}):(\d{2}))$)");
  std::smatch m;
  if (!std::regex_match(s, m, RE)) return false;
  const int mo = std::stoi(m[2]), d = std::stoi(m[3]), h = std::stoi(m[4]), mi = std::stoi(m[5]),
            se = std::stoi(m[6]);
  // Second 60 is let through because RFC 3339 allows leap seconds. The day is held against 31
  // whatever the month.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return false;
  // Groups 9 and 10 exist only for a numeric offset such as "+02:00"; after "Z" they are empty and
  // stoi would throw, hence the test of `matched` first.
  if (m[9].matched && (std::stoi(m[9]) > 23 || std::stoi(m[10]) > 59)) return false;
  return true;
}

common::Error unfit(std::string message) { return common::Error(codes::INVALID_RELEASE, std::move(message)); }

std::string user_agent(const FeedConfig& config) { return "sorvane-updater/" + config.current_version; }

common::http::ClientOptions client_options(const FeedConfig& config, int64_t total_ms) {
  common::http::ClientOptions o;
  o.connect_timeout_ms = config.connect_timeout_ms;
  o.total_timeout_ms = total_ms;
  o.ca_file = config.ca_file;
  o.https_only = config.https_only;
  return o;
}

// A release from the feed's JSON, or why it does not fit.
common::Result<Release> read_release(const nlohmann::json& body) {
  if (!body.is_object()) return unfit("the updater response is not a JSON object");
  Release r;
  // "name" stands in only when "version" is absent. A "version" that is null or a number is an
  // error, even with a good "name" beside it.
  const nlohmann::json* version = body.contains("version") ? &body["version"] : nullptr;
  if (!version && body.contains("name")) version = &body["name"];
  if (!version) return unfit("the `version` field was not set on the updater response");
  if (!version->is_string()) return unfit("invalid type for `version`: expected a string");
  auto parsed = parse_version(version->get<std::string>());
  if (!parsed) return unfit("invalid value for `version`: " + version->get<std::string>());
  // The parser's own text is kept, not the feed's, so query_feed can parse it again and use the
  // result without a check.
  r.version = parsed->text();
  // A null counts as absent here and for `pub_date`; any other type than a string makes the whole
  // release unfit.
  if (auto it = body.find("notes"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) return unfit("invalid type for `notes`: expected a string");
    r.notes = it->get<std::string>();
  }
  if (auto it = body.find("pub_date"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) return unfit("invalid type for `pub_date`: expected a string");
    const auto date = it->get<std::string>();
    if (!valid_rfc3339(date)) return unfit("invalid value for `pub_date`: not an RFC 3339 date-time: " + date);
    r.pub_date = date;
  }
  // A member of the wrong type is treated like a missing one, so a numeric "url" is reported as
  // not set.
  auto text_of = [](const nlohmann::json& obj, const char* key) -> std::optional<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // Once "platforms" is there, a top-level "url" and "signature" are not looked at, not even when
  // the object is empty.
  if (auto platforms = body.find("platforms"); platforms != body.end()) {
    if (!platforms->is_object()) return unfit("invalid type for `platforms`: expected an object");
    // The first key present decides. If "darwin-x86_64-app" is there but lacks its signature, the
    // release is unfit and "darwin-x86_64" is not tried.
    for (auto key : PLATFORM_KEYS) {
      auto entry = platforms->find(std::string(key));
      if (entry == platforms->end()) continue;
      if (!entry->is_object()) return unfit("invalid type for the `" + std::string(key) + "` platform entry");
      auto url = text_of(*entry, "url");
      auto sig = text_of(*entry, "signature");
      if (!url || !sig) return unfit("the `" + std::string(key) + "` platform entry needs a `url` and a `signature`");
      r.url = *url;
      r.signature = *sig;
      return r;
    }
    // Not an unfitting answer: the release fits, it just offers nothing for us.
    std::string keys;
    for (auto key : PLATFORM_KEYS) keys += (keys.empty() ? "" : ", ") + std::string(key);
    // This has its own code because query_feed ends the check on it, while an unfit release sends
    // it to the next endpoint.
    return common::Error(codes::NO_PLATFORM_ENTRY,
                         "None of the platform keys this build looks for (" + keys +
                             ") were found in the response `platforms` object");
  }
  auto url = text_of(body, "url");
  if (!url) return unfit("the `url` field was not set on the updater response");
  auto sig = text_of(body, "signature");
  if (!sig) return unfit("the `signature` field was not set on the updater response");
  r.url = *url;
  r.signature = *sig;
  return r;
}

}  // namespace

common::Result<std::string> fill_template(std::string_view endpoint, std::string_view current_version) {
  std::string url(endpoint);
  const std::string version = encode_version(current_version);
  // Placeholders are matched byte for byte, so the encoded forms need uppercase hex digits. With
  // version "1.0.15+2", the path "/{{target}}/{{current_version}}" becomes "/darwin/1.0.15%2B2".
  replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(url, "%7B%7Btarget%7D%7D", TARGET);
  replace_all(url, "%7B%7Barch%7D%7D", ARCH);
  replace_all(url, "%7B%7Bbundle_type%7D%7D", BUNDLE_TYPE);
  replace_all(url, "{{current_version}}", version);
  replace_all(url, "{{target}}", TARGET);
  replace_all(url, "{{arch}}", ARCH);
  replace_all(url, "{{bundle_type}}", BUNDLE_TYPE);
  if (!is_absolute_url(url))
    return common::Error(codes::INVALID_ENDPOINT, "the update endpoint is not a valid URL: " + url);
  return url;
}

common::Result<std::optional<Release>> query_feed(const FeedConfig& config, const Cancelled& cancelled) {
  if (config.endpoints.empty()) return common::Error(codes::NO_ENDPOINTS, "the updater has no endpoints configured");
  const auto current = parse_version(config.current_version);
  if (!current)
    return common::Error(codes::INVALID_VERSION, "the running version does not parse: " + config.current_version);
  auto client = common::http::Client::create(client_options(config, config.feed_timeout_ms));
  if (!client) return client.take_error();

  // The latest transport failure or unfit release, reported when no endpoint settles the check. A
  // refused status does not overwrite it: a timeout followed by a 500 still reports the timeout.
  std::optional<common::Error> remembered;
  for (const auto& endpoint : config.endpoints) {
    auto url = fill_template(endpoint, config.current_version);
    // A template that gives no valid URL ends the check here; later endpoints are not tried.
    if (!url) return url.take_error();
    common::http::Request req;
    req.url = *url;
    req.max_body_bytes = config.max_feed_bytes;
    req.headers = {{"Accept", "application/json"}, {"User-Agent", user_agent(config)}};
    // Declared inside the loop, so each endpoint starts with status 0 and an empty body. A status
    // still 0 after send counts as refused below.
    int status = 0;
    std::string body;
    common::http::Handlers h;
    h.on_head = [&](const common::http::ResponseHead& head) {
      status = head.status;
      // 204 is stopped along with the refused statuses, since its body is not needed; the code
      // after send tells them apart.
      return (status >= 200 && status < 300 && status != 204) ? common::http::Flow::Continue
                                                              : common::http::Flow::Stop;
    };
    h.on_body = [&](std::string_view chunk) {
      body.append(chunk);
      return common::http::Flow::Continue;
    };
    h.cancelled = cancelled;
    auto outcome = client->send(req, h);
    if (!outcome) {
      remembered = outcome.take_error();
      continue;
    }
    // Asked before the status: a request cancelled after a good head would otherwise go on to have
    // its partial body parsed.
    if (*outcome == common::http::Outcome::Cancelled)
      return common::Error(codes::CANCELLED, "the update check was cancelled");
    if (status == 204) return std::optional<Release>{};
    if (status < 200 || status >= 300) continue;
    // The strict reader: a member given twice (which version is meant?) or
    // nesting beyond its depth limit is no release at all.
    auto json = common::strict_json::parse(body);
    if (!json)
      return common::Error(codes::INVALID_JSON, "the updater response is not valid JSON: " + json.error().message);
    auto release = read_release(*json);
    if (!release) {
      // Compared by text with the value of codes::NO_PLATFORM_ENTRY; the two must stay equal, or
      // this case would fall through to the next endpoint.
      if (release.error().code == "no_platform_entry") return release.take_error();
      remembered = release.take_error();
      continue;
    }
    const auto offered = parse_version(release->version);
    // With 1.0.15 running, an offered 1.0.15 or 1.0.14 gives nothing. The first release that fits
    // settles the check, so a later endpoint is not asked whether it has a newer one.
    if (compare_versions(*offered, *current) <= 0) return std::optional<Release>{};
    return std::optional<Release>(std::move(*release));
  }
  if (remembered) return std::move(*remembered);
  return common::Error(codes::NO_VALID_RELEASE, std::string(NO_VALID_RELEASE));
}

// Collects the body in memory, with max_package_bytes and package_timeout_ms handed to the client
// as bounds. The bytes are returned as received; the release's signature plays no part here.
common::Result<std::string> download_package(const FeedConfig& config, const std::string& url,
                                             const Cancelled& cancelled) {
  auto client = common::http::Client::create(client_options(config, config.package_timeout_ms));
  if (!client) return client.take_error();
  common::http::Request req;
  req.url = url;
  req.max_body_bytes = config.max_package_bytes;
  req.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent(config)}};
  int status = 0;
  std::string body;
  common::http::Handlers h;
  h.on_head = [&](const common::http::ResponseHead& head) {
    status = head.status;
    return (status >= 200 && status < 300) ? common::http::Flow::Continue : common::http::Flow::Stop;
  };
  h.on_body = [&](std::string_view chunk) {
    body.append(chunk);
    return common::http::Flow::Continue;
  };
  h.cancelled = cancelled;
  auto outcome = client->send(req, h);
  if (!outcome) return outcome.take_error();
  // As in query_feed, cancellation is handled before the status, so a partly received package is
  // not returned as a whole one.
  if (*outcome == common::http::Outcome::Cancelled)
    return common::Error(codes::CANCELLED, "the update check was cancelled");
  if (status < 200 || status >= 300) {
    return common::Error(codes::DOWNLOAD_FAILED, "Download request failed with status: " + std::to_string(status));
  }
  return body;
}

}  // namespace updater
