import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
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
  ])("initial of %j is %s", (name, initial) => expect(avatarInitial(name)).toBe(initial));

  it("shows an image for a url and the letter box without one", () => {
    const { container, rerender } = render(<Avatar url="https://x/a.png" displayName="Eva" />);
    const img = container.querySelector("img");
    expect(img?.getAttribute("alt")).toBe("Eva");
    expect(img?.className).toContain("h-10 w-10");
    rerender(<Avatar url={null} displayName="  eva" />);
    const box = container.firstElementChild as HTMLElement;
    expect(box.textContent).toBe("E");
    expect(box.getAttribute("aria-hidden")).toBe("true");
    expect(box.className).toContain("bg-accent/20 text-accent");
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
