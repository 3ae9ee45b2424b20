// The calendar's stored cells and the three jobs around them: the start-up
// load, the write after every change, and the shift when the zone changes.
import { useCallback, useEffect, useRef, useState } from "react";
import { onStop } from "../bridge/stop";
import { DEFAULT_TIMEZONE, SESSIONS_KEY, TIMEZONE_KEY } from "./constants";
import { SessionMirror } from "./mirror";
import { StorageService } from "../storage/StorageService";
import { RemovalRecord } from "./removals";
import { initialCalendarState, isStorageFull, loadStoredState, writeStoredState, type KeyValueStore } from "./storedState";
import { convertSlots, mergeSlots, zoneRelocation } from "./timezones";
import type { LabelColor, Relocation, SessionSlot, StoredCalendarState } from "./types";
import { STORAGE_FULL_TEXT, UNSAVED_TEXT, UnsavedNotice } from "./unsavedNotice";

const CONVERSION_SETTLE_MS = 100;

// One mirror for the page: passes of every change share its queue, and a
// stop waits for the pass under way.
let pageMirror: SessionMirror | undefined;
export function sessionMirror(): SessionMirror {
  if (!pageMirror) {
    const mirror = (pageMirror = new SessionMirror());
    onStop(async () => {
      // After the other work of the stop: a refused key-value write passes the mirror back to what is stored.
      await null;
      await mirror.settled();
    });
  }
  return pageMirror;
}

// No frame comes while the window is hidden; the write goes then after all.
const FRAME_LIMIT_MS = 100;

/** Runs `fn` once, in a task after the next frame is drawn (or after FRAME_LIMIT_MS when none is). */
export function afterNextFrame(fn: () => void): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    clearTimeout(limit);
    fn();
  };
  const limit = setTimeout(run, FRAME_LIMIT_MS);
  requestAnimationFrame(() => setTimeout(run, 0));
}

function initialTimezone(store: KeyValueStore): string {
  const stored = store.getItem(TIMEZONE_KEY);
  return stored ? stored : DEFAULT_TIMEZONE;
}

export function useCalendarState(store: KeyValueStore = window.localStorage) {
  const [initial] = useState(initialCalendarState);
  const [slots, setSlots] = useState<SessionSlot[]>(initial.slots);
  const [allLabels, setAllLabels] = useState<string[]>(initial.allLabels);
  const [labelColors, setLabelColors] = useState<LabelColor[]>(initial.labelColors);
  const [timezone, setTimezone] = useState<string>(() => initialTimezone(store));
  const [loading, setLoading] = useState(true);
  const [converting, setConverting] = useState(false);
  // The cells as last drawn, for the writes made outside a render.
  const drawn = useRef({ slots, allLabels, labelColors });
  drawn.current = { slots, allLabels, labelColors };
  const [unsaved] = useState(() => new UnsavedNotice(UNSAVED_TEXT));
  // Damaged stored text that could not be copied aside stays where it is.
  const held = useRef(false);
  // The rows the stored changes leave to remove, stored with the slots.
  const [removals] = useState(() => new RemovalRecord(store));
  // The slots the stored text holds: what the mirror goes back to when a write is refused.
  const stored = useRef<readonly SessionSlot[]>(initial.slots);
  // The state last stored, with its zone: a render that brings nothing new writes nothing.
  const storedWrite = useRef<{ state: StoredCalendarState; zone: string } | null>(null);
  // The zone the slots on screen are reckoned in; the stored one may lag behind it while writes are refused.
  const zoneShown = useRef(timezone);
  // The last change that moved sessions and where it put each: an open draft follows its own there.
  const lastMove = useRef<{ slots: SessionSlot[]; relocate: Relocation } | null>(null);
  const moveSlots = useCallback((next: SessionSlot[], relocate: Relocation) => {
    lastMove.current = { slots: next, relocate };
    setSlots(next);
  }, []);
  const relocationOf = useCallback(
    (list: SessionSlot[]) => (lastMove.current?.slots === list ? lastMove.current.relocate : null),
    [],
  );

  // Start-up load, once.
  useEffect(() => {
    try {
      const loaded = loadStoredState(store);
      held.current = loaded.held;
      if (loaded.error) console.error("Error loading sessions:", loaded.error);
      if (loaded.state) {
        stored.current = loaded.state.slots;
        setSlots(loaded.state.slots);
        setAllLabels(loaded.state.allLabels);
        setLabelColors(loaded.state.labelColors);
      }
      const left = removals.load(stored.current);
      const storage = StorageService.getInstance();
      storage.keepRemovalsIn(removals);
      // What an earlier run left to remove, and only that; a held run cannot tell what its stored text names.
      if (!loaded.held) {
        sessionMirror().finish(left.sessions);
        if (left.files.length > 0 && storage.isInitialized()) void storage.deleteFileRows(left.files).catch(() => {});
      }
    } catch (error) {
      console.error("Error loading sessions:", error);
    }
    setLoading(false);
  }, [store, removals]);

  // The one key-value write: the state with the zone its slots are reckoned
  // in, in one step. A refused write leaves the text stored before it in
  // place and puts the mirror back to it; true when the state is stored.
  const write = useCallback(
    (state: StoredCalendarState, zone: string, files?: readonly string[]): boolean => {
      try {
        if (held.current) throw new Error(`The damaged stored sessions could not be kept aside, so "${SESSIONS_KEY}" is left as it is`);
        const mirror = sessionMirror();
        writeStoredState(store, state, zone, removals.writeFor(state.slots, { files, mayHold: (id) => mirror.mayHold(id) }));
        stored.current = state.slots;
        storedWrite.current = { state, zone };
        unsaved.saved();
        console.log("Saved to localStorage:", state);
        return true;
      } catch (error) {
        console.error("Error saving sessions:", error);
        unsaved.failed(isStorageFull(error) ? STORAGE_FULL_TEXT : UNSAVED_TEXT);
        if (!held.current) void sessionMirror().save(stored.current);
        return false;
      }
    },
    [store, unsaved, removals],
  );

  // Every change is mirrored and written whole; nothing while loading or
  // converting. The mirror's pass starts at once (its statements reach the
  // host before the frame does); the key-value write waits for the next
  // frame, since with a long history it alone takes longer than a frame.
  // Changes until then share one write, and a pending write is done at once
  // at a stop (the host's, or the page's own `pagehide`) or when the calendar
  // unmounts.
  const pendingWrite = useRef<(() => void) | null>(null);
  const frameAsked = useRef(false);
  const flushWrite = useCallback(() => {
    frameAsked.current = false;
    const write = pendingWrite.current;
    pendingWrite.current = null;
    write?.();
  }, []);
  useEffect(() => {
    if (loading) return;
    if (!held.current && !converting) void sessionMirror().save(slots);
    // The zone the slots of this render are reckoned in, whatever is chosen before the write.
    const zone = zoneShown.current;
    const last = storedWrite.current;
    if (last && last.zone === zone && last.state.slots === slots && last.state.allLabels === allLabels && last.state.labelColors === labelColors) {
      pendingWrite.current = null;
      return;
    }
    pendingWrite.current = () => write({ slots, allLabels, labelColors }, zone);
    // A change while a zone change settles waits for its end, but a stop meanwhile still writes it.
    if (converting || frameAsked.current) return;
    frameAsked.current = true;
    afterNextFrame(flushWrite);
  }, [write, slots, allLabels, labelColors, loading, converting, flushWrite]);
  useEffect(() => {
    const forget = onStop(flushWrite);
    return () => {
      forget();
      flushWrite();
    };
  }, [flushWrite]);

  /**
   * Applies `update` to the slots and stores the result in this task, not
   * after the frame: for a change whose other steps must follow the stored
   * text, such as removing the file rows `files` (noted as pending in the
   * same step). Answers the slots the stored text holds afterwards (those
   * from before when the write was refused or the run is held).
   */
  const storeSlotsNow = useCallback(
    (update: (prev: readonly SessionSlot[]) => SessionSlot[], files?: readonly string[]): readonly SessionSlot[] => {
      const base = drawn.current;
      const next = update(base.slots);
      // Changes not yet drawn are kept: the drawn list gives the stored text, the newest list the screen.
      setSlots((prev) => (prev === base.slots ? next : update(prev)));
      pendingWrite.current = null;
      write({ slots: next, allLabels: base.allLabels, labelColors: base.labelColors }, zoneShown.current, files);
      return stored.current;
    },
    [write],
  );

  // The sessions move to the new zone's clock, and the zone and the moved
  // slots are stored together at once, so no stop finds one without the
  // other. A held run stores neither, so the stored sessions keep the zone
  // they were stored in.
  useEffect(() => {
    const previous = zoneShown.current;
    zoneShown.current = timezone;
    if (previous === timezone) {
      // The first render: the zone chosen is the one stored, or the default.
      if (held.current || store.getItem(TIMEZONE_KEY) === timezone) return;
      try {
        store.setItem(TIMEZONE_KEY, timezone);
      } catch (error) {
        // The next write stores it with the slots.
        console.error("Error saving sessions:", error);
      }
      return;
    }
    const current = drawn.current;
    if (current.slots.length === 0) {
      write({ ...current }, timezone);
      return;
    }
    console.log(`🌍 Converting sessions from ${previous} to ${timezone}...`);
    setConverting(true);
    const shifted = convertSlots(current.slots, previous, timezone);
    const merged = mergeSlots(shifted);
    moveSlots(merged, zoneRelocation(previous, timezone));
    console.log(`✅ Converted ${current.slots.length} sessions into ${shifted.length} slots, merged to ${merged.length}`);
    // Whatever waited to be written is in these slots.
    pendingWrite.current = null;
    write({ slots: merged, allLabels: current.allLabels, labelColors: current.labelColors }, timezone);
    setTimeout(() => setConverting(false), CONVERSION_SETTLE_MS);
  }, [store, timezone, moveSlots, write]);

  return {
    slots,
    setSlots,
    moveSlots,
    relocationOf,
    storeSlotsNow,
    allLabels,
    setAllLabels,
    labelColors,
    setLabelColors,
    timezone,
    setTimezone,
  };
}
