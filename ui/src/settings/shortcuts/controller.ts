// The main window's hotkey conflicts and the answers to them, for as long as the window lives:
// the conflict check (one detect_hotkey_conflicts call per change of the three hotkeys, a
// check overtaken by a newer one is dropped), the first-run switch of a new user's clashing
// default, kept conflicts ("dismissedHotkeyConflicts"), the per-role memory for "Cancel" and the
// notices of automatic switches. No React: useShortcuts.ts renders it, tests drive it with a
// MemoryStore and a scripted detector.
import { USAGE_LOG_KEY } from "../../usage/usageLog";
import type { SettingsStore } from "../../store/settingsStore";
import {
  buildConflicts,
  conflictId,
  conflictQuery,
  firstRunSwitch,
  ROLES,
  roleInfo,
  type HotkeyConflict,
  type HotkeyKey,
  type HotkeyRole,
  type Hotkeys,
} from "../../hotkeys/hotkeys";

export const DISMISSED_KEY = "dismissedHotkeyConflicts";

export interface ShortcutsDeps {
  store: SettingsStore;
  /** detect_hotkey_conflicts; a rejection counts as no conflicts. */
  detect: (hotkeys: string[]) => Promise<unknown>;
  /** Shows, stores and announces one hotkey; false when the store refused it (the old value stays). */
  write: (key: HotkeyKey, value: string) => Promise<boolean>;
  /** Opens Settings at Shortcuts and brings the window forward. */
  openSettings: () => void;
  /** Something shown changed. */
  onChange: () => void;
}

export class ShortcutsController {
  conflicts: HotkeyConflict[] = [];
  notices: HotkeyConflict[] = [];
  previous: Partial<Record<HotkeyRole, string>> = {};
  private hotkeys: Hotkeys | null = null;
  private generation = 0;
  private firstCheckDone = false;

  constructor(private readonly deps: ShortcutsDeps) {}

  /** The hotkeys as the window now shows them (the setters remember what they replace). */
  follow(hotkeys: Hotkeys): void {
    this.hotkeys = { ...hotkeys };
  }

  /** Runs the check for the hotkeys as they are now shown. */
  async check(hotkeys: Hotkeys): Promise<void> {
    this.follow(hotkeys);
    const generation = ++this.generation;
    const query = conflictQuery(hotkeys);
    const answer = await this.deps.detect(query).catch(() => null);
    let rows = buildConflicts(hotkeys, query, answer);
    const dismissed = await this.dismissed();
    if (generation !== this.generation) return;
    rows = rows.filter((row) => !dismissed.includes(conflictId(row)));
    if (this.firstCheckDone) {
      this.show(rows);
      return;
    }
    this.firstCheckDone = true;
    const outcome = firstRunSwitch(rows, {
      usageLogEmpty: await this.usageLogEmpty(),
      writtenRoles: await this.writtenRoles(),
    });
    if (generation !== this.generation) return;
    this.notices = [...this.notices, ...outcome.switched];
    this.show(outcome.remaining);
    if (outcome.openSettings) this.deps.openSettings();
    for (const row of outcome.switched) await this.setHotkey(row.role, row.suggestion!);
  }

  /** The role setter: remembers the replaced hotkey for "Cancel", then writes the new one. */
  async setHotkey(role: HotkeyRole, value: string): Promise<void> {
    const current = this.hotkeys?.[role];
    const memory = this.previous[role];
    if (current !== undefined && current !== value) this.previous = { ...this.previous, [role]: current };
    if (this.hotkeys) this.hotkeys = { ...this.hotkeys, [role]: value };
    const stored = await this.deps.write(roleInfo(role).key, value);
    if (!stored) {
      // The window shows the hotkey the core still has; the memory stays as it was.
      this.previous = { ...this.previous, [role]: memory };
      if (memory === undefined) delete this.previous[role];
      if (this.hotkeys && current !== undefined) this.hotkeys = { ...this.hotkeys, [role]: current };
    }
    this.deps.onChange();
  }

  /** "Keep anyway": the clash is not reported again for this role, hotkey and owner. */
  async keep(conflict: HotkeyConflict): Promise<void> {
    const id = conflictId(conflict);
    this.show(this.conflicts.filter((row) => conflictId(row) !== id));
    const kept = await this.dismissed();
    if (kept.includes(id)) return;
    try {
      await this.deps.store.set(DISMISSED_KEY, [...kept, id]);
      await this.deps.store.save();
    } catch (failure) {
      console.warn("Could not keep the shortcut conflict", failure);
    }
  }

  applySuggestion(conflict: HotkeyConflict): Promise<void> {
    return conflict.suggestion ? this.setHotkey(conflict.role, conflict.suggestion) : Promise.resolve();
  }

  /** "Cancel": back to the hotkey the last change replaced, which is then forgotten. */
  async goBack(role: HotkeyRole): Promise<void> {
    const back = this.previous[role];
    if (back === undefined) return;
    await this.setHotkey(role, back);
    const { [role]: _forgotten, ...rest } = this.previous;
    this.previous = rest;
    this.deps.onChange();
  }

  /** "Undo" of an automatic switch: the old hotkey comes back and its clash counts as kept. */
  async undoSwitch(notice: HotkeyConflict): Promise<void> {
    this.dismissNotice(notice);
    await this.keep(notice);
    await this.setHotkey(notice.role, notice.hotkey);
  }

  dismissNotice(notice: HotkeyConflict): void {
    this.notices = this.notices.filter((n) => n !== notice);
    this.deps.onChange();
  }

  private show(rows: HotkeyConflict[]): void {
    this.conflicts = rows;
    this.deps.onChange();
  }

  private async dismissed(): Promise<string[]> {
    const value = await this.deps.store.get(DISMISSED_KEY).catch(() => undefined);
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
  }

  private async usageLogEmpty(): Promise<boolean> {
    const log = await this.deps.store.get(USAGE_LOG_KEY).catch(() => undefined);
    return !Array.isArray(log) || log.length === 0;
  }

  private async writtenRoles(): Promise<Set<HotkeyRole>> {
    const written = new Set<HotkeyRole>();
    for (const role of ROLES) {
      const stored = await this.deps.store.get(role.key).catch(() => undefined);
      if (stored !== undefined) written.add(role.id);
    }
    return written;
  }
}
