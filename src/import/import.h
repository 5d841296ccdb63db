// Imports of recordings and links, as the rest of the program asks about them.
//
//   if (import::is_any_importing()) return refuse("Finish dictating, recording or importing first.");
//
// Any thread. Imports come with the import subsystem; until then no import
// job ever exists.
#pragma once

namespace import {

// True while an import job exists (the process-wide slot of the running job
// holds one); false otherwise.
bool is_any_importing();

}  // namespace import
