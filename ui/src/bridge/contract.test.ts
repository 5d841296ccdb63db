// The typed calls are checked by the compiler (`npm run build` type-checks this file): each
// `@ts-expect-error` line must be an error, or the build fails.
import { describe, expect, it } from "vitest";
import { accountCodes, invoke, type AccountCode, type CommandAnswer } from "./index";

// Never called: only compiled.
export async function typedCalls(): Promise<void> {
  const items: CommandAnswer<"recent_list"> = await invoke("recent_list");
  await invoke("recent_copy", { id: items[0].id });
  await invoke("offline_start", { pack: "base", download: true });
  await invoke("set_visualizer_hit_region");
  const granted: "unsupported" | "granted" | "denied" | "notDetermined" = await invoke("meeting_system_audio_status");
  void granted;

  // @ts-expect-error: not a command
  await invoke("recent_lists");
  // @ts-expect-error: a required key is missing
  await invoke("recent_copy", {});
  // @ts-expect-error: the argument object is required
  await invoke("recent_copy");
  // @ts-expect-error: a key of the wrong type
  await invoke("recent_copy", { id: 7 });
  // @ts-expect-error: a key the command does not take
  await invoke("recent_clear", { all: true });
  // @ts-expect-error: a raw-body command goes through invokeRaw
  await invoke("meeting_save_file", {});
  // @ts-expect-error: the answer is a boolean
  const wrong: string = await invoke("has_account_session");
  void wrong;
}

describe("the generated contract", () => {
  it("lists the account area's failure codes the gate matches", () => {
    const handled: AccountCode[] = ["native_auth_unavailable", "login_cancelled", "login_expired", "reauth_required"];
    for (const code of handled) expect(accountCodes).toContain(code);
  });
});
