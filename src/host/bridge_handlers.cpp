/*
 * Turns one parsed request into an outcome for the caller to carry out: a finished answer, a file
 * to stream, an upgrade to a page's socket or a test-control call. The Host check comes first,
 * then upgrades, test control, and last the GET and HEAD routes for local files and embedded
 * assets. A page load trades its launch token for a cookie and a clean address; that cookie, with
 * the page key where the window has one, then admits the socket. The secrets live in the shared
 * BridgeAuth, and these handlers keep no state from one request to the next.
 */
#include "host/bridge_handlers.h"

#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace host {
namespace {

namespace http = boost::beast::http;

// This also caps ranges that name their end, and a whole file above this size is streamed by
// local_file instead of being read into memory.
constexpr size_t MAX_RANGE_CHUNK_BYTES = 4u << 20;  // one answer to an open range request

// The result is a view into target and lives no longer than the request.
std::string_view path_of(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

// Decodes once, by form rules: "%2F" gives 2 * 16 + 15 = 47, a slash, and "+" gives a space, so a
// real plus must arrive as "%2B". A cut-off or non-hex escape such as "%4" fails the whole text.
// The result may hold a NUL byte, which callers must check for where it matters.
std::optional<std::string> percent_decode(std::string_view in) {
  auto hex = [](char h) -> int {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return std::nullopt;
      int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Static paths of the front end are plain: no dot segments, no escapes.
bool is_safe_static_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find("..") != std::string_view::npos) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  // The path is judged undecoded, so an escape has to be refused here: "/%2e%2e/x" would pass the
  // dot test above.
  if (path.find('%') != std::string_view::npos) return false;
  if (path.find("//") != std::string_view::npos) return false;
  return true;
}

// Window labels are short names; anything else never reaches an address.
bool is_plain_label(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  // These characters need no escaping in a query or a header, so a label that passes can go into
  // the Location line as it is.
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

HttpAnswer answer(HttpResponse res, bool close = false) { return HttpAnswer{std::move(res), close}; }

// One decimal number of a byte range: digits only (no sign, no space).
// Values beyond 64 bits read as the largest.
std::optional<uint64_t> range_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Saturating keeps a huge end usable: "bytes=0-99999999999999999999" is later cut to the end of
  // the file instead of being ignored as malformed.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<uint64_t>::max();
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// The first pair with the name wins, and names are compared undecoded. For "/x?a&b=1", "a" answers
// an empty string, "b" answers "1" and "c" answers nothing. A value with a broken escape also
// answers nothing, so callers cannot tell it from a missing one.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      if (eq == std::string_view::npos) return std::string();
      return percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

HttpResponse plain_response(const HttpRequest& req, http::status status, std::string body, std::string_view type) {
  HttpResponse res{status, req.version()};
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  // Must follow the body, since it sets Content-Length from the body's size.
  res.prepare_payload();
  return res;
}

// Both ends of the result are inclusive. For a file of 1000 bytes, "bytes=200-" gives 200 to 999,
// "bytes=-200" gives 800 to 999, "bytes=900-5000" gives 900 to 999, and "bytes=1000-" cannot be
// satisfied.
ByteRange parse_range(std::string_view header, uint64_t size) {
  // Anything but one well-formed byte range is ignored: the whole file.
  if (!header.starts_with("bytes=")) return {};
  std::string_view range_set = header.substr(6);
  if (range_set.find(',') != std::string_view::npos) return {};
  auto dash = range_set.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view a = range_set.substr(0, dash), b = range_set.substr(dash + 1);
  ByteRange r{ByteRange::Partial, 0, 0};
  if (a.empty()) {
    auto suffix = range_number(b);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {ByteRange::Unsatisfiable};
    // A suffix longer than the file means the whole file; subtracting it would wrap around below
    // zero.
    r.first = *suffix >= size ? 0 : size - *suffix;
    r.last = size - 1;
  } else {
    auto first = range_number(a);
    if (!first) return {};
    std::optional<uint64_t> last;
    if (!b.empty()) {
      last = range_number(b);
      // A reversed range such as "bytes=9-5" counts as malformed and is ignored, not refused as
      // unsatisfiable.
      if (!last || *last < *first) return {};
    }
    // This also catches an empty file, so size - 1 below cannot wrap.
    if (*first >= size) return {ByteRange::Unsatisfiable};
    r.first = *first;
    r.last = last ? std::min(*last, size - 1) : size - 1;
  }
  // An open range is answered in chunks.
  if (r.last - r.first + 1 > MAX_RANGE_CHUNK_BYTES) r.last = r.first + MAX_RANGE_CHUNK_BYTES - 1;
  // With the cap, "bytes=0-" on a file of 10,000,000 bytes ends at 4,194,303; the client reads
  // that from Content-Range and asks for the rest from 4,194,304.
  return r;
}

// The table is also the list of what local_file may serve: a file whose extension is not in it is
// answered as not found. The result points into static data, so it outlives path.
std::optional<std::string_view> local_media_type(std::string_view path) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr std::array<Kind, 20> KINDS{{
      {".wav", "audio/wav"},   {".mp3", "audio/mpeg"}, {".m4a", "audio/mp4"},   {".aac", "audio/aac"},
      {".ogg", "audio/ogg"},   {".oga", "audio/ogg"},  {".opus", "audio/ogg"},  {".flac", "audio/flac"},
      {".caf", "audio/x-caf"}, {".mp4", "video/mp4"},  {".m4v", "video/mp4"},   {".mov", "video/quicktime"},
      {".webm", "video/webm"}, {".png", "image/png"},  {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},   {".webp", "image/webp"}, {".avif", "image/avif"}, {".heic", "image/heic"},
  }};
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: "/a.b/song" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
  std::string ext(path.substr(dot));
  // Lower-casing lets ".JPG" match. The cast to unsigned char is needed because tolower is
  // undefined for negative values, which bytes beyond ASCII may be.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& k : KINDS) {
    if (ext == k.ext) return k.type;
  }
  return std::nullopt;
}

// This is a list of refusals, matched exactly and by case: a name that is not listed may be raised
// by a page, so a new event meant for the core alone has to be added here.
bool page_may_emit(std::string_view event) {
  // What the core alone knows: the account's state, the gate's messages, the
  // sign-in callback, the system waking, the developer log, a window's reload,
  // the core's request for a save dialog.
  static constexpr std::string_view CORE_ONLY[] = {
      "account-gate-message", "auth-oauth-callback", "dev-log",       "system-did-wake",
      "signed-out",           "signed_out",          "window-reload", "save-dialog",
  };
  if (event.starts_with("native-auth://")) return false;
  return std::find(std::begin(CORE_ONLY), std::end(CORE_ONLY), event) == std::end(CORE_ONLY);
}

// The port must be the one the listener really has, since Host and Origin are compared with these
// strings exactly. They read it from opts_, because options has been moved from, so opts_ must be
// declared before them. The auth object is held by reference and must outlive the handlers.
RequestHandlers::RequestHandlers(HandlerOptions options, BridgeAuth& auth)
    : opts_(std::move(options)),
      auth_(auth),
      host_("127.0.0.1:" + std::to_string(opts_.port)),
      origin_("http://127.0.0.1:" + std::to_string(opts_.port)) {
  if (!opts_.now) opts_.now = [] { return std::chrono::steady_clock::now(); };
}

HttpOutcome RequestHandlers::handle(const HttpRequest& req) const {
  // The match is exact, port included, so "localhost" with the right port is refused as well, and
  // so is a request without a Host.
  if (req[http::field::host] != host_) {
    // Another host name pointing here (DNS rebinding) is not our page.
    return answer(plain_response(req, http::status::misdirected_request, "wrong host\n"), true);
  }
  std::string_view target(req.target().data(), req.target().size());
  std::string_view path = path_of(target);
  // Upgrades are taken before the routes below, so whatever their path they end in upgrade, which
  // accepts "/bridge" alone.
  if (boost::beast::websocket::is_upgrade(req)) return upgrade(req, target);
  // A wrong token gets no answer of its own: the request goes on as an ordinary one and looks like
  // any other path. The emptiness test is needed because equal_secret finds two empty strings
  // equal, and a missing header reads as empty.
  if (path.starts_with("/__test/") && !opts_.test_control_token.empty() &&
      equal_secret(std::string_view(req["x-sorvane-test-token"].data(), req["x-sorvane-test-token"].size()),
                   opts_.test_control_token)) {
    return TestControlCall{std::string(req.method_string()), std::string(path), req.body()};
  }
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    return answer(plain_response(req, http::status::method_not_allowed, "method not allowed\n"));
  }
  if (path == "/local-file") return local_file(req, target);
  return page_or_asset(req, target);
}

// Finds the window whose extra sources go into the page's policy. Nothing means the page is still
// served, but with the basic policy.
std::optional<std::string> RequestHandlers::page_window(const HttpRequest& req, std::string_view target) const {
  // A key in the address decides alone: if it is wrong, the cookie is not tried.
  if (auto key = query_param(target, "key")) return auth_.label_of_key(*key);
  auto label = query_param(target, "label");
  // A window with a page key shares its cookie jar: its cookie proves nothing.
  if (!label || auth_.existing_key(*label)) return std::nullopt;
  std::string_view cookies(req[http::field::cookie].data(), req[http::field::cookie].size());
  return auth_.label_of_cookies(cookies, opts_.port, *label);
}

std::string RequestHandlers::content_security_policy(const std::optional<std::string>& window) const {
  std::string images = "'self' data: blob:";
  std::string connect = "'self' ws://" + host_;
  // Without a window, or for one with no entry, the iterator is end() and the basic lists stay.
  // Extra sources are pasted in as they are, so each must be a plain source expression; a
  // semicolon would start a new directive.
  if (auto it = window ? opts_.page_sources.find(*window) : opts_.page_sources.end(); it != opts_.page_sources.end()) {
    for (const auto& s : it->second.images) images += " " + s;
    for (const auto& s : it->second.connect) connect += " " + s;
  }
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src " + images +
         "; font-src 'self' data:; media-src 'self' blob:; connect-src " + connect +
         "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";
}

HttpOutcome RequestHandlers::page_or_asset(const HttpRequest& req, std::string_view target) const {
  std::string_view path = path_of(target);
  // Done before the token check, so a token on "/" is exchanged too.
  if (path == "/") path = "/index.html";
  if (!is_safe_static_path(path)) return answer(plain_response(req, http::status::bad_request, "bad path\n"));

  // A HEAD request goes past this block and does not spend the token.
  if (path == "/index.html" && req.method() == http::verb::get) {
    if (auto token = query_param(target, "t")) {
      // A launch token is good for one page load: the window's cookie, then
      // the clean address, so the token stays in no history or address bar.
      auto session = auth_.redeem(*token, opts_.now());
      // A spent or expired token still leads to the clean address, through the label it came with
      // but without a cookie. Reopening an old address therefore works as long as the browser
      // still holds the window's cookie.
      std::string label = session ? session->label : query_param(target, "label").value_or("");
      HttpResponse res = plain_response(req, http::status::see_other, "");
      // When the token failed, the label is text from the request, so it goes into the header only
      // if it is plain.
      std::string location = is_plain_label(label) ? "/index.html?label=" + label : "/index.html";
      // A window whose pages share a cookie jar proves itself by its page key
      // (which its page holds anyway): the clean address carries it.
      if (session) {
        // The key is hex digits and needs no escaping.
        if (auto key = auth_.existing_key(session->label)) location += "&key=" + *key;
      }
      res.set(http::field::location, location);
      res.set("Referrer-Policy", "no-referrer");
      if (session) {
        res.set(http::field::set_cookie, BridgeAuth::cookie_name(opts_.port, session->label) + "=" +
                                             session->secret + "; HttpOnly; SameSite=Strict; Path=/");
      }
      return answer(std::move(res));
    }
  }

  auto body = read_asset(opts_.files, path);
  if (!body) return answer(plain_response(req, http::status::not_found, "not found\n"));
  auto type = content_type_for(path);
  HttpResponse res{http::status::ok, req.version()};
  res.set(http::field::content_type, type);
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
  // The policy header depends on the window asking, so HTML is not stored. Other assets may be
  // stored, but "no-cache" makes the browser check again before each use.
  if (type.starts_with("text/html")) {
    res.set(http::field::cache_control, "no-store");
    res.set("Content-Security-Policy", content_security_policy(page_window(req, target)));
    res.set("X-Frame-Options", "DENY");
  } else {
    res.set(http::field::cache_control, "no-cache");
  }
  res.keep_alive(req.keep_alive());
  if (req.method() == http::verb::head) {
    // Set by hand, because prepare_payload would count the empty body of a HEAD answer as 0 bytes.
    res.content_length(body->size());
  } else {
    res.body() = std::move(*body);
    res.prepare_payload();
  }
  return answer(std::move(res));
}

HttpOutcome RequestHandlers::upgrade(const HttpRequest& req, std::string_view target) const {
  std::optional<std::string> label;
  auto wanted = query_param(target, "label");
  if (path_of(target) == "/bridge" && wanted) {
    std::string_view cookies(req[http::field::cookie].data(), req[http::field::cookie].size());
    label = auth_.label_of_cookies(cookies, opts_.port, *wanted);
    // A window whose pages share a cookie jar with other windows' also needs its page key.
    if (label && !auth_.admits_key(*label, query_param(target, "key"))) label.reset();
  }
  // Pages of our windows only: their cookie, from our own origin.
  if (!label || req[http::field::origin] != origin_) {
    return answer(plain_response(req, http::status::forbidden, "forbidden\n"), true);
  }
  return UpgradeToPage{*label};
}

// Serves a file below the local folder. The path is resolved first and judged afterwards, so the
// checks see the real file and not the name the page gave.
HttpOutcome RequestHandlers::local_file(const HttpRequest& req, std::string_view target) const {
  // Only pages of our windows (their cookie) may ask.
  std::string_view cookies(req[http::field::cookie].data(), req[http::field::cookie].size());
  if (!auth_.label_of_cookies(cookies, opts_.port, std::nullopt)) {
    return answer(plain_response(req, http::status::forbidden, "forbidden\n"));
  }
  auto raw_path = query_param(target, "path");
  // "%00" decodes to a NUL, where system calls would end the path while the string checks below
  // would read on.
  if (raw_path && raw_path->find('\0') != std::string::npos) {
    return answer(plain_response(req, http::status::bad_request, "bad path\n"));
  }
  // Outside the folder, a folder, a file of another kind and a missing file
  // all answer alike: a page learns nothing of what lies outside.
  auto not_found = [&] { return answer(plain_response(req, http::status::not_found, "not found\n")); };
  // Asked on each request, so a change of folder counts from the next one.
  auto root = opts_.local_file_root ? opts_.local_file_root() : std::nullopt;
  if (!raw_path || raw_path->empty() || !root) return not_found();
  std::error_code ec;
  // Resolves links and dot segments and fails for a missing file. A link inside the folder that
  // leads out of it thus fails the prefix test below.
  auto file = std::filesystem::canonical(*raw_path, ec);
  if (ec) return not_found();
  auto base = std::filesystem::canonical(*root, ec);
  if (ec) return not_found();
  // The added slash keeps a sibling out: without it, "/data/media2/a.png" would pass as lying
  // below "/data/media".
  const std::string file_s = file.string(), base_s = base.string() + "/";
  if (!file_s.starts_with(base_s) || !std::filesystem::is_regular_file(file, ec)) return not_found();
  // The filter gets the path relative to the resolved folder, such as "a/b.png", and runs after
  // the prefix test, so it never sees a path from outside.
  if (opts_.local_file_allowed && !opts_.local_file_allowed(file.lexically_relative(base))) return not_found();
  auto type = local_media_type(file_s);
  if (!type) return not_found();
  const uint64_t size = std::filesystem::file_size(file, ec);
  if (ec) return not_found();

  // Shared by the streamed and the in-memory answer, so both carry the same protection. The
  // "sandbox" policy stops a file opened as a document from running scripts or acting with our
  // origin.
  auto headers = [&](HttpResponse& res) {
    res.set(http::field::content_type, *type);
    res.set(http::field::accept_ranges, "bytes");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Content-Security-Policy", "sandbox");
    res.set("Cross-Origin-Resource-Policy", "same-origin");
    res.keep_alive(req.keep_alive());
  };
  ByteRange range = parse_range(std::string_view(req[http::field::range].data(), req[http::field::range].size()), size);
  if (range.kind == ByteRange::Unsatisfiable) {
    auto res = plain_response(req, http::status::range_not_satisfiable, "");
    // This form tells the client the real size, so it can ask again with a range that fits.
    res.set(http::field::content_range, "bytes */" + std::to_string(size));
    return answer(std::move(res));
  }
  // Large files leave here unread, with the full length already in the header; the caller sends
  // the bytes from the path.
  if (range.kind == ByteRange::Whole && size > MAX_RANGE_CHUNK_BYTES) {
    HttpResponse head{http::status::ok, req.version()};
    headers(head);
    head.content_length(size);
    return FileStream{std::move(head), file};
  }
  const uint64_t first = range.kind == ByteRange::Partial ? range.first : 0;
  const uint64_t length = range.kind == ByteRange::Partial ? range.last - range.first + 1 : size;
  // At most 4 MiB: parse_range caps partial ranges, and larger whole files were streamed above.
  std::string body(length, '\0');
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return not_found();
  // A file that shrank after its size was taken gives a short read, and that becomes an error
  // instead of a body padded with zeros.
  bool read_ok = std::fseek(f, static_cast<long>(first), SEEK_SET) == 0 &&
                 std::fread(body.data(), 1, body.size(), f) == body.size();
  std::fclose(f);
  if (!read_ok) return answer(plain_response(req, http::status::internal_server_error, "read failed\n"));
  HttpResponse res{range.kind == ByteRange::Partial ? http::status::partial_content : http::status::ok, req.version()};
  headers(res);
  if (range.kind == ByteRange::Partial) {
    // For the first chunk of a file of 10,000,000 bytes this reads "bytes 0-4194303/10000000".
    res.set(http::field::content_range,
            "bytes " + std::to_string(first) + "-" + std::to_string(range.last) + "/" + std::to_string(size));
  }
  if (req.method() == http::verb::head) {
    res.content_length(length);
  } else {
    res.body() = std::move(body);
    res.prepare_payload();
  }
  return answer(std::move(res));
}

}  // namespace host
