// The pasteboard of an X11 desktop: the CLIPBOARD selection (X11Clipboard)
// seen through the program's pasteboard types. Plain text is served as
// UTF8_STRING, "text/plain;charset=utf-8" and "text/plain"; HTML as
// "text/html"; RTF as "text/rtf" and "application/rtf". Other targets keep
// their X names as types, so a snapshot of another application's clipboard
// (an image, a file list) is put back as it was.
//
// clear_contents takes the selection (a new owner: the change count rises);
// set_string and write_items change what we serve without a new owner.
// Reads wait at most READ_LIMIT for the owner. There is one item: the
// selection has no notion of several.
#pragma once

#include <chrono>
#include <memory>

#include "platform/linux/x11_clipboard.h"
#include "platform/pasteboard.h"

namespace platform {

inline constexpr std::chrono::milliseconds PASTEBOARD_READ_LIMIT{1500};

std::shared_ptr<Pasteboard> x11_pasteboard(std::shared_ptr<X11Clipboard> clipboard);

// The same mapping over any clipboard of that kind (a Wayland compositor's
// data-control selection). `watched`: whether watch_paste arms the
// clipboard's watch; false: a paste is taken on trust (the requests that
// reach the clipboard do not tell who pasted).
std::shared_ptr<Pasteboard> selection_pasteboard(std::shared_ptr<SelectionClipboard> clipboard, bool watched = true);

}  // namespace platform
