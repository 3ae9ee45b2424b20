import { useEffect, useState } from "react";

const next = (dots: string) => (dots === "." ? ".." : dots === ".." ? "..." : ".");

/** ".", "..", "...", and round again every 500 ms. */
export default function LoadingDots() {
  const [dots, setDots] = useState(".");
  useEffect(() => {
    const timer = setInterval(() => setDots(next), 500);
    return () => clearInterval(timer);
  }, []);
  return <span>{dots}</span>;
}
