import { startDisplay, type Display } from "./harness/display";

// One virtual display for the whole run, unless the caller already has one
// (HALVORN_E2E_DISPLAY=:N).
let display: Display | undefined;

export async function setup() {
  if (process.env.HALVORN_E2E_DISPLAY) return;
  display = await startDisplay();
  process.env.HALVORN_E2E_DISPLAY = display.name;
}

export async function teardown() {
  await display?.stop();
}
