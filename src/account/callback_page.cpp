/*
 * Builds one HTML page in memory from a stored template and hands it out either as a bare body or
 * as a full HTTP response. Both begin with the logo put in place of its marker; the response path
 * then cuts the back button and its script line and, after a failed sign-in, swaps texts and
 * colours. The edits are exact text matches, so the constants, the replaced strings and the
 * template have to change together.
 */
#include "account/callback_page.h"

#include <string_view>

namespace account::native_auth {
namespace {

// The program's mark, as its own SVG document; only the <svg> element is used.
constexpr std::string_view LOGO_SVG_DOCUMENT = R"SVG(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 33" role="img" aria-label="Sorvane">
  <path d="M16 3.5c-5.2 0-9.5 3.7-9.5 8.6 0 3.3 2 5.5 5.4 6.9l3.9 1.6c1.7.7 2.3 1.5 2.3 2.6 0 1.5-1.4 2.6-3.6 2.6-2.3 0-4.2-1-5.7-2.7l-2.3 2.5C8.4 28 11.8 29.5 15.6 29.5c5.6 0 9.1-3 9.1-7.3 0-3.3-1.9-5.4-5.6-6.9l-3.8-1.5c-1.8-.7-2.5-1.5-2.5-2.6 0-1.6 1.5-2.7 3.4-2.7 1.9 0 3.5.8 4.8 2.1l2.3-2.5C21.5 4.5 18.9 3.5 16 3.5Z"/>
</svg>
)SVG";

constexpr std::string_view LOGO_PLACEHOLDER = "___SORVANE_LOGO_SVG___";

// The pieces callback_page takes out: the secondary button and the statement
// that sends it back in the tab's history.
constexpr std::string_view BACK_BUTTON =
    R"(<button type="button" class="button secondary" id="btn-back">Go back</button>)";
// Has to go out together with the button: left in the script, getElementById would return null for
// the missing id and the addEventListener call would throw.
constexpr std::string_view BACK_STATEMENT =
    R"(document.getElementById("btn-back").addEventListener("click", function () { history.back(); });)";

// The success page as stored. Texts, element order, status colours and the
// close behaviour are fixed; the styling around them is ours.
constexpr std::string_view PAGE_TEMPLATE = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="dark light">
<title>Sorvane — Signed in</title>
<style>
:root {
  color-scheme: dark light;
  --success: #34c759;
  --text: #ffffff;
  --muted: rgba(255, 255, 255, 0.68);
  --card: rgba(28, 28, 32, 0.72);
  --card-border: rgba(255, 255, 255, 0.12);
  --page: radial-gradient(circle at 30% 20%, #2b2350 0%, #121216 60%);
  --primary: #3B82F6;
  --primary-hover: #2563EB;
  --secondary: rgba(255, 255, 255, 0.1);
}
@media (prefers-color-scheme: light) {
  :root {
    --text: #1A1A1A;
    --muted: rgba(26, 26, 26, 0.64);
    --card: #ffffff;
    --card-border: rgba(0, 0, 0, 0.08);
    --page: radial-gradient(circle at 30% 20%, #eceaff 0%, #f6f6f8 60%);
    --secondary: rgba(0, 0, 0, 0.06);
  }
}
* { box-sizing: border-box; }
html, body { margin: 0; min-height: 100%; }
body {
  min-height: 100vh;
  display: flex;
  align-items: center;
  justify-content: center;
  padding: 24px;
  background: var(--page);
  color: var(--text);
  font: 15px/1.5 -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif;
}
.card {
  width: 100%;
  max-width: 480px;
  padding: 36px 32px 28px;
  border-radius: 20px;
  background: var(--card);
  border: 1px solid var(--card-border);
  box-shadow: 0 24px 60px rgba(0, 0, 0, 0.28);
  backdrop-filter: blur(24px);
  text-align: center;
}
.logo { display: flex; justify-content: center; margin-bottom: 18px; color: var(--text); }
.logo svg { height: 56px; width: auto; }
.logo svg * { fill: currentColor; stroke: none; }
.label { margin: 0 0 6px; font-size: 12px; font-weight: 600; letter-spacing: 0.08em; text-transform: uppercase; color: var(--muted); }
h1 { margin: 0 0 10px; font-size: 24px; font-weight: 650; }
.lead { margin: 0 0 18px; color: var(--muted); }
.status { display: inline-flex; align-items: center; gap: 10px; margin: 0 0 14px; font-weight: 550; }
.dot { width: 10px; height: 10px; border-radius: 50%; background: var(--success); box-shadow: 0 0 0 4px rgba(52, 199, 89, 0.15); }
.note { margin: 0 0 22px; font-size: 13px; color: var(--muted); }
.actions { display: flex; gap: 10px; justify-content: center; flex-wrap: wrap; }
.button { border: 0; border-radius: 10px; padding: 10px 18px; font: inherit; font-weight: 600; cursor: pointer; }
.button.primary { background: var(--primary); color: #ffffff; }
.button.primary:hover { background: var(--primary-hover); }
.button.secondary { background: var(--secondary); color: var(--text); }
.fallback { margin: 16px 0 0; font-size: 13px; color: var(--muted); }
</style>
</head>
<body>
<main class="card">
<div class="logo">___SORVANE_LOGO_SVG___</div>
<p class="label">Sorvane account</p>
<h1>Signed in successfully</h1>
<p class="lead">Your account is connected and Sorvane is ready. You can return to the app now.</p>
<p class="status"><span class="dot" aria-hidden="true"></span><span>This window is no longer needed.</span></p>
<p class="note">If Sorvane is already open, you can safely close this tab or switch back to the app.</p>
<div class="actions">
<button type="button" class="button primary" id="btn-close">Close window</button>
<button type="button" class="button secondary" id="btn-back">Go back</button>
</div>
<p class="fallback" id="close-fallback" hidden>Your browser may block closing this tab automatically.<span id="close-hint"></span></p>
</main>
<script>
(function () {
  var reported = navigator.userAgentData && navigator.userAgentData.platform;
  var mac = /Mac|iPhone|iPod|iPad/i.test(navigator.platform || "") || reported === "macOS";
  document.getElementById("close-hint").textContent = mac
    ? " Press ⌘W or choose File → Close Tab."
    : " Press Ctrl+W or close this tab from the menu.";
  document.getElementById("btn-close").addEventListener("click", function () {
    try { window.close(); } catch (e) {}
    try { window.open("", "_self"); window.close(); } catch (e) {}
    setTimeout(function () {
      if (document.visibilityState === "visible") document.getElementById("close-fallback").hidden = false;
    }, 250);
  });
  document.getElementById("btn-back").addEventListener("click", function () { history.back(); });
})();
</script>
</body>
</html>
)HTML";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Replaces the matches from left to right, in place. Text without a match stays as it is and
// nothing reports it, so a wording changed only in the template would quietly keep its success
// version on the failure page.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty search string matches at every position: with an empty replacement pos would never
  // move, with a longer one the text would grow without end.
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Continues behind the inserted text, so a replacement that contains the search string is not
    // searched again; turning a into aa would otherwise never end.
    pos += to.size();
  }
}

std::string logo_svg() {
  std::string_view doc = LOGO_SVG_DOCUMENT;
  // Skips the XML declaration, which has no place inside an HTML body.
  const size_t start = doc.find("<svg");
  // Without an svg element the result is empty, and the page is then sent with an empty logo div.
  if (start == std::string_view::npos) return {};
  doc.remove_prefix(start);
  while (!doc.empty() && is_space(doc.back())) doc.remove_suffix(1);
  return std::string(doc);
}

// Works on a fresh copy of the template, so the edits made by callback_page do not reach
// auxiliary_page_body.
std::string page_with_logo() {
  std::string page(PAGE_TEMPLATE);
  replace_all(page, LOGO_PLACEHOLDER, logo_svg());
  return page;
}

}  // namespace

std::string auxiliary_page_body() { return page_with_logo(); }

std::string callback_page(bool success) {
  std::string body = page_with_logo();
  // Takes the button with its line break first, so no blank line stays in the actions block. The
  // next call then finds nothing more and only matters where the button is not followed by a
  // newline.
  replace_all(body, std::string(BACK_BUTTON) + "\n", "");
  replace_all(body, BACK_BUTTON, "");
  replace_all(body, BACK_STATEMENT, "");
  if (!success) {
    replace_all(body, "Sorvane — Signed in", "Sorvane — Sign-in didn't finish");
    replace_all(body, "Signed in successfully", "Sign-in didn't finish");
    replace_all(body, "Your account is connected and Sorvane is ready. You can return to the app now.",
                "Sorvane couldn't finish signing you in. Return to the app and try again.");
    // Changes the declaration in :root, and the dot picks the new colour up through
    // var(--success). Its halo is written as a separate rgba value and needs the replacement that
    // follows.
    replace_all(body, "--success: #34c759;", "--success: #ff9f0a;");
    replace_all(body, "rgba(52, 199, 89, 0.15)", "rgba(255, 159, 10, 0.15)");
    replace_all(body, "If Sorvane is already open, you can safely close this tab or switch back to the app.",
                "You can safely close this tab. Nothing was changed in your account.");
  }
  std::string response = "HTTP/1.1 200 OK\r\n";
  response += "Content-Type: text/html; charset=utf-8\r\n";
  // size() counts bytes, as the header requires: the dash in the title is one character but three
  // bytes in UTF-8. A length taken before the edits above would not fit the body that is sent.
  response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  response += "Cache-Control: no-store\r\n";
  response += "Referrer-Policy: no-referrer\r\n";
  response += "X-Content-Type-Options: nosniff\r\n";
  // Refuses every source by default, then allows inline style and script again, since the styling,
  // the close button and the keyboard hint need them. The logo is markup inside the document and
  // needs no image source.
  response +=
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n";
  // The second line break is the empty line that ends the headers; a header added after it would
  // land in the page.
  response += "Connection: close\r\n\r\n";
  response += body;
  return response;
}

}  // namespace account::native_auth
