import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { backendConfig } from "../../lib/backend/config";
import { Avatar, avatarInitial } from "./Avatar";
import { Modal } from "./Modal";

describe("Avatar", () => {
  it.each([
    ["  eva", "E"],
    ["eva", "E"],
    ["", "?"],
    ["   ", "?"],
    [undefined, "?"],
    ["ßig", "SS"],
    ["😀 smile", "😀"],
    ["\u202eevil", "E"],
    ["\u200b\u2060ann", "A"],
  ])("initial of %j is %s", (name, initial) => expect(avatarInitial(name)).toBe(initial));

  it("shows an image for an avatar of the backend's bucket and the letter box otherwise", () => {
    const own = `${backendConfig.supabaseUrl}/storage/v1/object/public/profile-avatars/5d1f3a2b-0000-4000-8000-000000000001/lx1-abcdef.webp`;
    const { container, rerender } = render(<Avatar url={own} displayName="Eva" />);
    const img = container.querySelector("img");
    expect(img?.getAttribute("alt")).toBe("Eva");
    expect(img?.className).toContain("h-10 w-10");
    rerender(<Avatar url={null} displayName="  eva" />);
    const box = container.firstElementChild as HTMLElement;
    expect(box.textContent).toBe("E");
    expect(box.getAttribute("aria-hidden")).toBe("true");
    expect(box.className).toContain("bg-accent/20 text-accent");
    // An address a profile's owner chose elsewhere is never loaded.
    rerender(<Avatar url="https://tracker.example/a.png" displayName="Eva" />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toBe("E");
  });
});

function Dialogs() {
  const [open, setOpen] = useState(true);
  return (
    <Modal open={open} title="Test" onClose={() => setOpen(false)}>
      <p>inside</p>
    </Modal>
  );
}

describe("Modal", () => {
  it("restores the body's earlier overflow when it closes", () => {
    document.body.style.overflow = "scroll";
    render(<Dialogs />);
    expect(document.body.style.overflow).toBe("hidden");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.body.style.overflow).toBe("scroll");
  });

  it("closes on the layer, not on its content", () => {
    const onClose = vi.fn();
    render(
      <Modal open title="T" onClose={onClose}>
        <p>content</p>
      </Modal>,
    );
    fireEvent.click(screen.getByText("content"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("dialog"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("renders nothing and listens to nothing while closed", () => {
    const onClose = vi.fn();
    render(<Modal open={false} title="T" onClose={onClose} />);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
