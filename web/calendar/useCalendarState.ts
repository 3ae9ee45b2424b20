// The calendar's stored cells and the three jobs around them: the start-up
// load, the write after every change, and the shift when the zone changes.
import { useCallback, useEffect, useRef, useState } from "react";
import { DEFAULT_TIMEZONE, SESSIONS_KEY, TIMEZONE_KEY } from "./constants";
import { SessionMirror } from "./mirror";
import { initialCalendarState, isStorageFull, loadStoredState, storedStateText, type KeyValueStore } from "./storedState";
import { convertSlots, mergeSlots, zoneRelocation } from "./timezones";
import type { LabelColor, Relocation, SessionSlot } from "./types";
import { STORAGE_FULL_TEXT, UNSAVED_TEXT, UnsavedNotice } from "./unsavedNotice";

const CONVERSION_SETTLE_MS = 100;

// One mirror for the page: passes of every change share its queue.
let pageMirror: SessionMirror | undefined;
export function sessionMirror(): SessionMirror {
  pageMirror ??= new SessionMirror();
  return pageMirror;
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
        setSlots(loaded.state.slots);
        setAllLabels(loaded.state.allLabels);
        setLabelColors(loaded.state.labelColors);
      }
    } catch (error) {
      console.error("Error loading sessions:", error);
    }
    setLoading(false);
  }, [store]);

  // Every change is written whole and mirrored; nothing while loading or converting.
  useEffect(() => {
    if (loading || converting) return;
    try {
      if (held.current) throw new Error(`The damaged stored sessions could not be kept aside, so "${SESSIONS_KEY}" is left as it is`);
      const state = { slots, allLabels, labelColors };
      store.setItem(SESSIONS_KEY, storedStateText(state));
      unsaved.saved();
      console.log("Saved to localStorage:", state);
      void sessionMirror().save(slots);
    } catch (error) {
      // A refused write leaves the text stored before it in place.
      console.error("Error saving sessions:", error);
      unsaved.failed(isStorageFull(error) ? STORAGE_FULL_TEXT : UNSAVED_TEXT);
    }
  }, [store, unsaved, slots, allLabels, labelColors, loading, converting]);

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
