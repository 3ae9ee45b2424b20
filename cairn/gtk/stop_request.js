// The body of an async function the shell runs in its own script world before
// the program ends: it asks the page's world, over the shared DOM, to finish
// what it holds, and settles with what came of it. Only the top document of
// the shell's own pages is asked; the shell bounds the wait.
const OWN_PROTOCOL = "__CAIRN_SCHEME__" + ":";
const OWN_HOST = "__CAIRN_HOST__";
const STOP_EVENT = "__CAIRN_STOP_EVENT__";
const STOP_DONE_EVENT = "__CAIRN_STOP_DONE_EVENT__";

if (window !== window.top) return "not the top document";
if (location.protocol !== OWN_PROTOCOL || location.host !== OWN_HOST) return "another page";
return await new Promise((resolve) => {
  window.addEventListener(STOP_DONE_EVENT, () => resolve("finished"), { once: true });
  if (window.dispatchEvent(new CustomEvent(STOP_EVENT, { cancelable: true }))) resolve("nothing to finish");
});
