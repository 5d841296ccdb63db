import { invokePlugin } from "../bridge";

/** One filter of the open dialog: its name and its extensions, without the dot. */
export interface FileFilter {
  name: string;
  extensions: string[];
}

/** The recordings "Import a file" accepts: audio, and the audio track of a video. */
export const AUDIO_OR_VIDEO: FileFilter = {
  name: "Audio or video",
  extensions: ["m4a", "mp3", "wav", "aac", "flac", "mp4", "mov", "m4v"],
};

/**
 * Asks the desktop's open dialog for one file: its absolute path, or null when the person
 * cancelled. Rejects with the core's sentence when the desktop has no dialog to show.
 */
export async function chooseFile(filters: FileFilter[], title?: string): Promise<string | null> {
  const answer = await invokePlugin<unknown>("plugin:dialog|open", {
    filters,
    multiple: false,
    directory: false,
    ...(title ? { title } : {}),
  });
  return typeof answer === "string" ? answer : null;
}
