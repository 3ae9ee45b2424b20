// Shell plugin page script: a click on a web, mail or telephone link that
// would open a new window is cancelled and handed to the opener's URL command,
// which opens it in the system's handler for its scheme (its scope decides
// which addresses may open). The shell's own "open" is not granted to pages.
// The listener sits on the body, so in the bubble phase it runs before any
// window-level click listener, which then sees the click as cancelled.
(function () {
  "use strict";

  var SCHEMES = ["http://", "https://", "mailto:", "tel:"];

  function onClick(event) {
    var target = event.target;
    if (!(target instanceof Element)) return;
    var link = target.closest("a");
    if (!link || link.target !== "_blank") return;
    var href = link.href;
    if (typeof href !== "string") return;
    var known = SCHEMES.some(function (scheme) {
      return href.indexOf(scheme) === 0;
    });
    if (!known) return;
    event.preventDefault();
    window.__CAIRN_INTERNALS__.invoke("plugin:opener|open_url", { url: href }).catch(function (error) {
      console.error("opening " + href + " failed:", error);
    });
  }

  function attach() {
    if (document.body) document.body.addEventListener("click", onClick);
  }

  // Injected at document start, before the body exists.
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", attach, { once: true });
  } else {
    attach();
  }
})();
