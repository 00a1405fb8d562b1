// Gives application pages the standard Notification interface, backed by the shell's
// notification plugin. Installed at document start, after the page bridge.
(function () {
  "use strict";
  const bridge = window.__QUORVIN__;
  if (!bridge || typeof bridge.invoke !== "function") return;
  const invoke = bridge.invoke;

  let permission = "default";

  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      const opts = options || {};
      this.title = String(title);
      this.body = typeof opts.body === "string" ? opts.body : "";
      this.icon = typeof opts.icon === "string" ? opts.icon : "";
      this.tag = typeof opts.tag === "string" ? opts.tag : "";
      this.data = opts.data === undefined ? null : opts.data;
      this.onclick = null;
      this.onshow = null;
      this.onerror = null;
      this.onclose = null;
      this._id = null;
      const fire = (type) => {
        const event = new Event(type);
        const handler = this["on" + type];
        if (typeof handler === "function") handler.call(this, event);
        this.dispatchEvent(event);
      };
      invoke("plugin:notification|notify", {
        options: { title: this.title, body: this.body, icon: this.icon },
      }).then(
        (id) => {
          this._id = typeof id === "number" ? id : null;
          fire("show");
        },
        (error) => {
          console.warn("notification failed", error);
          fire("error");
        },
      );
    }

    static get permission() {
      return permission;
    }

    static requestPermission(callback) {
      return invoke("plugin:notification|request_permission", {}).then(
        (state) => {
          permission = state === "granted" || state === "denied" ? state : "default";
          if (typeof callback === "function") callback(permission);
          return permission;
        },
        () => {
          if (typeof callback === "function") callback(permission);
          return permission;
        },
      );
    }

    close() {
      if (this._id !== null) invoke("plugin:notification|cancel", { notifications: [this._id] });
    }
  }

  // Known at once when the plugin answers; until then "default" makes the page ask.
  invoke("plugin:notification|permission_state", {}).then(
    (state) => {
      if (state === "granted" || state === "denied") permission = state;
    },
    () => {},
  );

  Object.defineProperty(window, "Notification", {
    value: Notification,
    writable: true,
    configurable: true,
    enumerable: false,
  });
})();
