import { Component, useMemo, type ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkBreaks from "remark-breaks";
import { gfmStrikethroughFromMarkdown } from "mdast-util-gfm-strikethrough";
import { gfmStrikethrough } from "micromark-extension-gfm-strikethrough";
import { isDesktopShell, openUrl } from "@/lib/shell";

// Untrusted text: rendered as React elements only (no raw HTML); only http,
// https and mailto links are live, and they open outside the window.

export function safeHref(url: string | undefined | null): string | null {
  if (!url) return null;
  try {
    const parsed = new URL(url);
    return ["http:", "https:", "mailto:"].includes(parsed.protocol) ? parsed.toString() : null;
  } catch {
    return null;
  }
}

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
  data?: Record<string, unknown>;
}

interface ParserData {
  micromarkExtensions?: ReturnType<typeof gfmStrikethrough>[];
  fromMarkdownExtensions?: ReturnType<typeof gfmStrikethroughFromMarkdown>[];
}

/**
 * Strikethrough between two tildes on each side, and nothing else of GFM:
 * single tildes, bare addresses and pipe tables stay plain text.
 */
function remarkStrikethrough(this: unknown) {
  const data = (this as { data(): ParserData }).data();
  (data.micromarkExtensions ??= []).push(gfmStrikethrough({ singleTilde: false }));
  (data.fromMarkdownExtensions ??= []).push(gfmStrikethroughFromMarkdown());
}

const HIGHLIGHT = /==([^=\n]+?)==/g;

/** Turns ==text== inside text nodes into <mark> elements. */
function remarkHighlight() {
  const walk = (node: MdNode) => {
    if (!node.children) return;
    if (node.type === "code" || node.type === "inlineCode") return;
    const next: MdNode[] = [];
    for (const child of node.children) {
      if (child.type === "text" && child.value && child.value.includes("==")) {
        let last = 0;
        for (const m of child.value.matchAll(HIGHLIGHT)) {
          const at = m.index ?? 0;
          if (at > last) next.push({ type: "text", value: child.value.slice(last, at) });
          next.push({ type: "highlight", data: { hName: "mark" }, children: [{ type: "text", value: m[1] }] });
          last = at + m[0].length;
        }
        if (last < child.value.length) next.push({ type: "text", value: child.value.slice(last) });
      } else {
        walk(child);
        next.push(child);
      }
    }
    node.children = next;
  };
  return (tree: MdNode) => walk(tree);
}

const components: Components = {
  a({ href, title, children }) {
    const target = safeHref(href);
    if (!target) return <span>{children}</span>;
    if (isDesktopShell()) {
      return (
        <a
          href={target}
          title={title}
          onClick={(e) => {
            e.preventDefault();
            openUrl(target).catch((err) => console.error("[MarkdownViewer] Failed to open link:", err));
          }}
        >
          {children}
        </a>
      );
    }
    return (
      <a href={target} title={title} target="_blank" rel="noopener noreferrer">
        {children}
      </a>
    );
  },
  img({ alt }) {
    return <span>{alt}</span>;
  },
};

class MarkdownBoundary extends Component<{ children: ReactNode; content: string }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    console.error("[MarkdownViewer] Failed to render markdown:", error);
  }
  componentDidUpdate(prev: { content: string }) {
    if (prev.content !== this.props.content && this.state.failed) this.setState({ failed: false });
  }
  render() {
    return this.state.failed ? <pre className="markdown-fallback">{this.props.content}</pre> : this.props.children;
  }
}

export function MarkdownViewer({ content, className = "" }: { content: string; className?: string }) {
  const plugins = useMemo(() => [remarkStrikethrough, remarkBreaks, remarkHighlight], []);
  if (!content || !content.trim()) return null;
  return (
    <div className={`markdown ${className}`.trim()}>
      <MarkdownBoundary content={content}>
        <Markdown remarkPlugins={plugins} components={components} urlTransform={(url) => safeHref(url) ?? ""}>
          {content}
        </Markdown>
      </MarkdownBoundary>
    </div>
  );
}
