// Stand-in for the front end's main script in builds without web/dist.
document.documentElement.dataset.placeholder = "true";
