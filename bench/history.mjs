// What the benchmarks seed a profile with: sessions in key-value storage,
// mirrored into metadata.db by the program's own first pass.
import { setTimeout as sleep } from "node:timers/promises";
import { waitFor } from "./webdriver.mjs";

export const countRows = (driver) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__CAIRN_INTERNALS__.invoke("plugin:sql|select", { db: "sqlite:metadata.db", query: "SELECT COUNT(*) AS n FROM sessions", values: [] })
       .then((rows) => done(rows[0].n), (e) => done(String(e)));`,
  );

// The start of a page script that seeds `count` sessions into `slots`, counted from this week's Sunday.
export const SEED_START = `
  const count = arguments[0];
  const labels = ["Work", "Personal", "Meeting", "Project"];
  const pad = (n) => String(n).padStart(2, "0");
  const today = new Date();
  const sunday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - today.getDay());
  const slots = [];`;

/**
 * Stores `sessions` sessions of past weeks (40 a week going back from last
 * week, 1 h or 1.5 h each in the per-hour form, labels, notes, a tracked file
 * on every fifth) beside five in the week shown, reloads, and waits for the
 * mirror's rows. Returns the stored slots and characters.
 */
export async function seedHistory(driver, sessions) {
  const seeded = await driver.executeScript(
    `${SEED_START}
     const add = (weekBack, day, start, minutes, column, i) => {
       const d = new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate() - 7 * weekBack + day);
       const date = d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate());
       const end = start + minutes;
       const session = { title: "Session " + i, labels: [labels[Math.abs(i) % 4]], notes: "Notes of session " + i + ": what was done and what is next." };
       if (i % 5 === 0) session.files = [{ id: crypto.randomUUID(), name: "report-" + i + ".pdf", path: "/home/user/work/report-" + i + ".pdf",
         size: 120000 + i, type: "file", hash: "ab".repeat(32), metadataId: crypto.randomUUID(), tracked: true,
         backupName: "report-" + i + ".pdf_2026-01-01_10-00-00", isFullBackup: true }];
       const sessionId = crypto.randomUUID();
       const last = end % 60 === 0 ? end / 60 : Math.floor(end / 60) + 1;
       for (let hour = Math.floor(start / 60); hour < last; hour++) {
         slots.push({ date, day: d.getDay(), hour, title: session.title, labels: session.labels, ...(session.files ? { files: session.files } : {}),
           notes: session.notes, startHour: Math.floor(start / 60), startMinute: start % 60, endHour: Math.floor(end / 60), endMinute: end % 60,
           column, sessionId });
       }
     };
     // The week shown: one 1.5 h session a weekday at 9:00; Monday's is the one moved and edited.
     for (let day = 1; day <= 5; day++) add(0, day, 9 * 60, 90, 0, -day);
     // History: 40 a week (8 a weekday from 8:00, both columns), from last week back.
     for (let i = 0; i < count; i++) {
       const week = 1 + Math.floor(i / 40), k = i % 40, day = 1 + Math.floor(k / 8), j = k % 8;
       add(week, day, (8 + j) * 60, j % 2 === 0 ? 60 : 90, j % 2, i);
     }
     const state = JSON.parse(localStorage.getItem("tessivar-sessions"));
     const text = JSON.stringify({ ...state, slots });
     localStorage.setItem("tessivar-sessions", text);
     return { slots: slots.length, chars: text.length };`,
    sessions,
  );
  await sleep(500);
  await driver.executeScript("location.reload()");
  await sleep(500);
  await waitFor(driver, "the sessions", "return document.querySelectorAll('[data-session]').length >= 5", 60_000);
  for (let i = 0, n; (n = await countRows(driver)) < sessions + 5; i++) {
    if (i > 1200) {
      const keys = await driver.executeScript("return Object.keys(localStorage).map((k) => k + ': ' + localStorage.getItem(k).length)");
      throw new Error(`the first mirror pass did not land: ${n} of ${sessions + 5} rows; stored: ${keys.join(", ")}`);
    }
    await sleep(100);
  }
  return seeded;
}
