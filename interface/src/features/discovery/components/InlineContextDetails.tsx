import { useState } from "react";
import { format } from "date-fns";
import { ChevronDown } from "lucide-react";
import { Card } from "@/components/ui/card";
import { Dialog } from "@/components/ui/dialog";
import { useSignedImageUrl } from "@/lib/records/signed-image";
import { ContextImage } from "./ContextImage";
import { ContextTypeBadge } from "./ContextTypeBadge";
import { CONTEXT_BUCKET, textOrNothing, validDate, type VisualContext } from "./visual-context";
import "./context-views.css";

function ClampedText({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <p className={open ? "pre-wrap" : "clamp-4 pre-wrap"}>{text}</p>
      <button type="button" className="toggle-link" onClick={() => setOpen(!open)}>
        {open ? "Show less" : "Show more"}
      </button>
    </div>
  );
}

const when = (v: unknown) => {
  const d = validDate(v);
  return d ? format(d, "MMM d, yyyy HH:mm") : "—";
};

/** The full view of one captured context. Callers may pass `onClose`; the view has no close of its own. */
export function InlineContextDetails({ context }: { context: VisualContext; onClose?: () => void }) {
  const { signedUrl, isLoading } = useSignedImageUrl(context.screenshot_path, { bucket: CONTEXT_BUCKET });
  const [enlarged, setEnlarged] = useState(false);
  const [metaOpen, setMetaOpen] = useState(false);
  const synopsis = textOrNothing(context.content_synopsis) ?? textOrNothing(context.semantic_description);
  return (
    <div className="context-details stack">
      <div>
        <h3 className="context-details-title">Visual Context Details</h3>
        {textOrNothing(context.page_title) ? <div className="muted">{context.page_title}</div> : null}
        {synopsis ? <p className="clamp-2 small muted">{synopsis}</p> : null}
      </div>
      <div className="context-columns">
        <section className="stack">
          <h4 className="focus-label">Screenshot</h4>
          <button
            type="button"
            className="context-image context-shot"
            aria-label="Open screenshot"
            disabled={isLoading || !signedUrl}
            onClick={() => setEnlarged(true)}
          >
            <ContextImage url={signedUrl} loading={isLoading} alt={context.semantic_description ?? ""} fit="contain" />
          </button>
        </section>
        <section className="stack">
          <h4 className="focus-label">Summary</h4>
          <Card>
            <div>
              <div className="focus-label">Page title</div>
              <div>{textOrNothing(context.page_title) ?? "Untitled page"}</div>
            </div>
            <div>
              <div className="focus-label">Content synopsis</div>
              <ClampedText text={textOrNothing(context.content_synopsis) ?? "No synopsis available"} />
            </div>
            {textOrNothing(context.agent_description) ? (
              <div>
                <div className="focus-label">Agent description</div>
                <ClampedText text={context.agent_description as string} />
              </div>
            ) : null}
          </Card>
          <div className="two-cards">
            <Card>
              <div className="focus-label">Type</div>
              <ContextTypeBadge type={context.context_type} />
              <div className="focus-label">Times seen</div>
              <div>{context.times_seen ?? 0}</div>
            </Card>
            <Card>
              <div className="focus-label">Domain</div>
              <div className="truncate" title={context.url_domain ?? undefined}>
                {context.url_domain ?? "—"}
              </div>
              <div className="focus-label">URL Pattern</div>
              <code className="truncate" title={context.url_pattern ?? undefined}>
                {context.url_pattern ?? "—"}
              </code>
            </Card>
          </div>
          <Card>
            <div className="row space-between">
              <div>
                <div className="focus-label">First Seen</div>
                <div>{when(context.first_seen_at)}</div>
              </div>
              <div>
                <div className="focus-label">Last Seen</div>
                <div>{when(context.last_seen_at)}</div>
              </div>
            </div>
          </Card>
        </section>
      </div>
      <button type="button" className="btn btn-outline full" aria-expanded={metaOpen} onClick={() => setMetaOpen(!metaOpen)}>
        Technical Metadata
        <ChevronDown size={14} aria-hidden="true" className={metaOpen ? "rotated" : undefined} />
      </button>
      {metaOpen ? <pre className="metadata-block">{JSON.stringify(context.metadata ?? {}, null, 2)}</pre> : null}
      <Dialog open={enlarged} onOpenChange={setEnlarged} title={<span className="sr-only">Enlarged screenshot</span>} className="wide-dialog">
        {signedUrl ? <img src={signedUrl} alt={context.semantic_description ?? ""} className="enlarged-shot" /> : null}
      </Dialog>
    </div>
  );
}
