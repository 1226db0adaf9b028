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

  // What each form renders, as the element path of every formatted piece and its text.
  const shape = (content: string) => {
    const { container } = render(<MarkdownViewer content={content} />);
    const root = container.firstElementChild!;
    const picked = [...root.querySelectorAll("del, mark, a, table, strong, em, h1, h2, h3, code, input, sup")];
    const piece = (el: Element) => {
      const tag = el.tagName.toLowerCase();
      return tag === "a" ? [tag, el.textContent ?? "", el.getAttribute("href") ?? ""] : [tag, el.textContent ?? ""];
    };
    return { html: root, pieces: picked.map(piece) };
  };

  it.each<[string, string, string[][]]>([
    ["single tildes", "took ~about~ 2s", []],
    ["double tildes", "~~x~~", [["del", "x"]]],
    ["double tildes amid text", "a ~~b c~~ d", [["del", "b c"]]],
    ["bare https address", "see https://example.com/x now", []],
    ["bare www address", "see www.example.com now", []],
    ["bare mail address", "mail q@example.com", []],
    ["pipe table", "| a | b |\n|---|---|\n| 1 | 2 |", []],
    ["highlight", "==hi==", [["mark", "hi"]]],
    ["link", "[a](https://x)", [["a", "a", "https://x/"]]],
    ["heading", "## Step", [["h2", "Step"]]],
    ["bold and italic", "**b** _i_", [["strong", "b"], ["em", "i"]]],
    ["highlight inside strikethrough", "~~==k==~~", [["del", "k"], ["mark", "k"]]],
    ["task list line", "- [ ] todo", []],
    ["footnote", "a[^1]\n\n[^1]: note", []],
  ])("%s", (_name, content, pieces) => {
    expect(shape(content).pieces).toEqual(pieces);
  });

  it("leaves the text of unrecognised forms as written", () => {
    expect(shape("took ~about~ 2s").html.textContent).toBe("took ~about~ 2s");
    expect(shape("see https://example.com/x now").html.textContent).toBe("see https://example.com/x now");
    expect(shape("| a | b |\n|---|---|\n| 1 | 2 |").html.textContent).toContain("| a | b |");
  });
});
