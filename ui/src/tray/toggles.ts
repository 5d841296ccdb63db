// The popover's quick switches, by section: each a setting key with the value it has when unset.
export const TOGGLES = [
  { section: "Notch", key: "showDodoBar", label: "Show at rest", fallback: true, tip: "Keep Sorvane in view when you’re not dictating, so you know it’s ready." },
  { section: "Notch", key: "showLiveTranscriptBubble", label: "Live words", fallback: false, tip: "Show your words as you speak. It doesn’t change what gets pasted." },
  { section: "Sound", key: "soundEffects", label: "Dictation sound effects", fallback: true, tip: "Play short audio cues for important dictation state changes like ready, start, and completion." },
  { section: "Sound", key: "muteMusic", label: "Mute music while dictating", fallback: false, tip: "When the Music app or Spotify (if installed) is playing, Sorvane pauses playback while you dictate so less audio bleeds into the mic. Playback resumes when you release the dictation key. Browser audio is not controlled." },
  { section: "Extras", key: "spokenCommands", label: "Spoken Commands", fallback: true, tip: "Convert spoken punctuation and spacing commands into formatting instructions." },
  { section: "Extras", key: "showInDock", label: "Show in Dock", fallback: true, tip: "Keep Sorvane in the macOS Dock at all times. When off, Sorvane lives in the menu bar and only appears in the Dock while its window is open." },
] as const;
export type ToggleKey = (typeof TOGGLES)[number]["key"];
