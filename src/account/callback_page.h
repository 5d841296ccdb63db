// The page a browser tab sees when it comes back to the program after a
// sign-in: "Signed in successfully", or "Sign-in didn't finish" when the
// sign-in failed. One self-contained HTML document (inline style and script,
// no outside resources) with the program's logo.
//
//   connection.respond(account::native_auth::callback_page(ok), 2s);   // the whole HTTP response
//
// Pure; any thread.
#pragma once

#include <string>

namespace account::native_auth {

// The complete HTTP/1.1 200 response (status line, header lines in a fixed
// order with a Content-Length in bytes, the body) for the sign-in's tab.
// Neither page offers "Go back": the tab's history leads to the account
// service's sign-in page, which would only start over.
std::string callback_page(bool success);

// The body the auxiliary callback receiver answers with: the success page as
// stored, "Go back" included.
std::string auxiliary_page_body();

}  // namespace account::native_auth
