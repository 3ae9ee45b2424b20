// Telling the user that a change did not reach storage. What is on screen
// stays as it is; the box only says that it may not survive a restart.

export const UNSAVED_TEXT = "Your changes could not be saved. They stay on screen but may be lost when the calendar closes.";

/**
 * One box per failure: a store that keeps failing would otherwise put one up
 * on every change. After a write has worked, the next failure tells again.
 */
export class UnsavedNotice {
  private failing = false;

  constructor(private readonly tell: (text: string) => void = (text) => window.alert(text)) {}

  failed(): void {
    if (this.failing) return;
    this.failing = true;
    this.tell(UNSAVED_TEXT);
  }

  saved(): void {
    this.failing = false;
  }
}
