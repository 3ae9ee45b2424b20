// Links to web, mail and telephone addresses that would open a new browsing
// context open in the system's handler instead.
(function () {
  "use strict";

  var SCHEMES = ["http:", "https:", "mailto:", "tel:"];

  function linkOnPath(event) {
    var path = event.composedPath ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node instanceof HTMLAnchorElement && node.href) return node;
    }
    return null;
  }

  // On the window, so that listeners nearer the link (and cancelled clicks) come first.
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = linkOnPath(event);
    if (!link) return;
    var url;
    try {
      url = new URL(link.href);
    } catch (e) {
      return;
    }
    if (SCHEMES.indexOf(url.protocol) < 0) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    window.__CAIRN_INTERNALS__.invoke("plugin:opener|open_url", { url: url.href }).catch(function (error) {
      console.error("opening " + url.href + " failed:", error);
    });
  });
})();
