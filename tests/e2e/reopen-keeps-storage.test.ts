import { afterAll, describe, expect, it } from "vitest";
import { freshDirs, launch, removeDirs } from "./harness/app";

describe("closing and reopening the program", () => {
  const dirs = freshDirs();
  afterAll(() => removeDirs(dirs));

  it("keeps the web view's localStorage", async () => {
    const first = await launch({ dirs });
    await first.driver.executeScript("localStorage.setItem('e2e-probe', 'kept')");
    await first.quit();

    const second = await launch({ dirs });
    try {
      expect(await second.driver.executeScript("return localStorage.getItem('e2e-probe')")).toBe("kept");
    } finally {
      await second.quit();
    }
  });
});
