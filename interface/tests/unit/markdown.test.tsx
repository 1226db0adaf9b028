import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MarkdownViewer, safeHref } from "@/components/MarkdownViewer";

describe("markdown view", () => {
  it("renders nothing for blank content", () => {
    const { container } = render(<MarkdownViewer content={"  \n "} />);
    expect(container.innerHTML).toBe("");
  });

  it("renders the recognised forms as elements and keeps lines apart", () => {
    const { container } = render(
      <MarkdownViewer content={"# Title\n> quote\n- a\n  - b\n1. one\n\n**bold** *it* ~~gone~~ ==mark== `code`\nnext line\n\n```js\nlet x;\n```"} />,
    );
    for (const tag of ["h1", "blockquote", "ul ul", "ol", "strong", "em", "del", "mark", "code", "pre", "br"]) {
      expect(container.querySelector(tag), tag).not.toBeNull();
    }
    expect(container.querySelector("mark")!.textContent).toBe("mark");
  });

  it("never renders raw HTML and keeps only web and mail links live", () => {
    const { container } = render(
      <MarkdownViewer content={'<img src=x onerror="alert(1)"> [a](javascript:alert(1)) [b](https://example.com "T") [c](mailto:x@y.z)'} />,
    );
    expect(container.querySelector("img")).toBeNull();
    const links = [...container.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("rel")]);
    expect(links).toEqual([
      ["b", "https://example.com/", "noopener noreferrer"],
      ["c", "mailto:x@y.z", "noopener noreferrer"],
    ]);
    expect(container.textContent).toContain("a");
  });

  it.each([
    ["https://a.b/c", "https://a.b/c"],
    ["http://a.b", "http://a.b/"],
    ["mailto:q@r.s", "mailto:q@r.s"],
    ["javascript:alert(1)", null],
    ["data:text/html,x", null],
    ["/relative", null],
  ])("link %s → %s", (href, out) => expect(safeHref(href)).toBe(out));
});
