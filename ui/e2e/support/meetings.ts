// Meetings for browser tests: records as the meeting store keeps them ("meeting.json" in a folder
// named by the meeting's id, under the user's folder) and a small recording to play.
import { dataDirIn } from "./core";

/** The user the loopback account service signs in. */
export const MEETINGS_USER = "3f2b8c1d-6e4a-4b7c-9d8e-1a2b3c4d5e6f";

/** The folder of a user's meeting, relative to HOME. */
export const meetingFolder = (id: string, owner = MEETINGS_USER) => `${dataDirIn("")}/meetings/${owner}/${id}`.replace(/^\//, "");

type Json = Record<string, unknown>;

/** A whole record with every key the store writes; `fields` override the quiet defaults. */
export function meetingRecord(fields: Json & { id: string; title: string; createdAtMs: number }): Json {
  return {
    durationSeconds: null,
    source: "recording",
    engine: "cloud",
    summaryEngine: null,
    status: "ready",
    statusMessage: null,
    speakers: [],
    turns: [],
    autoTitle: false,
    summary: null,
    chat: [],
    tags: [],
    updatedAtMs: fields.createdAtMs,
    ...fields,
  };
}

/** A mono 16-bit WAV of `seconds`: a tone whose loudness rises and falls twice a second. */
export function toneWav(seconds: number, rate = 8000): Uint8Array {
  const samples = Math.round(seconds * rate);
  const out = Buffer.alloc(44 + samples * 2);
  out.write("RIFF", 0);
  out.writeUInt32LE(36 + samples * 2, 4);
  out.write("WAVEfmt ", 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(1, 22);
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(rate * 2, 28);
  out.writeUInt16LE(2, 32);
  out.writeUInt16LE(16, 34);
  out.write("data", 36);
  out.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) {
    const t = i / rate;
    const loud = 0.2 + 0.7 * Math.abs(Math.sin(Math.PI * 2 * t));
    out.writeInt16LE(Math.round(Math.sin(2 * Math.PI * 440 * t) * loud * 30000), 44 + i * 2);
  }
  return out;
}
