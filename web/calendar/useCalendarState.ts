// The calendar's stored cells and the three jobs around them: the start-up
// load, the write after every change, and the shift when the zone changes.
import { useCallback, useEffect, useRef, useState } from "react";
import { onStop } from "../bridge/stop";
import { DEFAULT_TIMEZONE, SESSIONS_KEY, TIMEZONE_KEY } from "./constants";
import { SessionMirror } from "./mirror";
import { initialCalendarState, isStorageFull, loadStoredState, storedStateText, type KeyValueStore } from "./storedState";
import { convertSlots, mergeSlots, zoneRelocation } from "./timezones";
import type { LabelColor, Relocation, SessionSlot } from "./types";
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
  const slotsRef = useRef(slots);
  slotsRef.current = slots;
  const [unsaved] = useState(() => new UnsavedNotice(UNSAVED_TEXT));
  // Damaged stored text that could not be copied aside stays where it is.
  const held = useRef(false);
  // The slots the stored text holds: what the mirror goes back to when a write is refused.
  const stored = useRef<readonly SessionSlot[]>(initial.slots);
  // The zone the slots on screen are reckoned in; while held, the stored one stays behind.
  const zoneShown = useRef<string | null>(null);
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
    } catch (error) {
      console.error("Error loading sessions:", error);
    }
    setLoading(false);
  }, [store]);

  // Every change is mirrored and written whole; nothing while loading or
  // converting. The mirror's pass starts at once (its statements reach the
  // host before the frame does); the key-value write waits for the next
  // frame, since with a long history it alone takes longer than a frame.
  // Changes until then share one write, and a pending write is done at once
  // at a stop (the host's, or the page's own `pagehide`) or when the calendar
  // unmounts. A refused write puts the mirror back to what is stored.
  const pendingWrite = useRef<(() => void) | null>(null);
  const flushWrite = useCallback(() => {
    const write = pendingWrite.current;
    pendingWrite.current = null;
    write?.();
  }, []);
  useEffect(() => {
    if (loading || converting) return;
    if (!held.current) void sessionMirror().save(slots);
    const first = pendingWrite.current === null;
    pendingWrite.current = () => {
      try {
        if (held.current) throw new Error(`The damaged stored sessions could not be kept aside, so "${SESSIONS_KEY}" is left as it is`);
        const state = { slots, allLabels, labelColors };
        store.setItem(SESSIONS_KEY, storedStateText(state));
        stored.current = slots;
        unsaved.saved();
        console.log("Saved to localStorage:", state);
      } catch (error) {
        // A refused write leaves the text stored before it in place.
        console.error("Error saving sessions:", error);
        unsaved.failed(isStorageFull(error) ? STORAGE_FULL_TEXT : UNSAVED_TEXT);
        if (!held.current) void sessionMirror().save(stored.current);
      }
    };
    if (first) afterNextFrame(flushWrite);
  }, [store, unsaved, slots, allLabels, labelColors, loading, converting, flushWrite]);
  useEffect(() => {
    const forget = onStop(flushWrite);
    return () => {
      forget();
      flushWrite();
    };
  }, [flushWrite]);

  // The zone is stored at once; the sessions move to the new zone's clock. A
  // held run stores neither, so the stored sessions keep the zone they were
  // stored in.
  useEffect(() => {
    const previous = held.current ? zoneShown.current : store.getItem(TIMEZONE_KEY);
    zoneShown.current = timezone;
    if (!held.current) store.setItem(TIMEZONE_KEY, timezone);
    const current = slotsRef.current;
    if (!previous || previous === timezone || current.length === 0) return;
    console.log(`🌍 Converting sessions from ${previous} to ${timezone}...`);
    setConverting(true);
    const shifted = convertSlots(current, previous, timezone);
    const merged = mergeSlots(shifted);
    moveSlots(merged, zoneRelocation(previous, timezone));
    console.log(`✅ Converted ${current.length} sessions into ${shifted.length} slots, merged to ${merged.length}`);
    setTimeout(() => setConverting(false), CONVERSION_SETTLE_MS);
  }, [store, timezone, moveSlots]);

  return {
    slots,
    setSlots,
    moveSlots,
    relocationOf,
    allLabels,
    setAllLabels,
    labelColors,
    setLabelColors,
    timezone,
    setTimezone,
  };
}
