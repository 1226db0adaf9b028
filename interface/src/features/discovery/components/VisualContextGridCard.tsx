import { formatDistanceToNow } from "date-fns";
import { Card } from "@/components/ui/card";
import { useSignedImageUrl } from "@/lib/records/signed-image";
import { ContextImage } from "./ContextImage";
import { ContextTypeBadge } from "./ContextTypeBadge";
import { CONTEXT_BUCKET, textOrNothing, validDate, type VisualContext } from "./visual-context";
import "./context-views.css";

/** One captured context as a card for a strip or grid. */
export function VisualContextGridCard({ context, onClick }: { context: VisualContext; onClick?: () => void }) {
  const { signedUrl, isLoading } = useSignedImageUrl(context.screenshot_thumbnail, { bucket: CONTEXT_BUCKET });
  const seen = validDate(context.last_seen_at);
  const synopsis = textOrNothing(context.content_synopsis) ?? textOrNothing(context.semantic_description);
  return (
    <Card className="context-card" role="button" tabIndex={0} onClick={onClick} onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && onClick?.()}>
      <div className="context-image">
        <ContextImage url={signedUrl} loading={isLoading} alt={context.semantic_description ?? ""} fit="cover" />
      </div>
      <div className="row space-between">
        <ContextTypeBadge type={context.context_type} showIcon={false} />
        <span className="small muted">{`${context.times_seen ?? 0}×`}</span>
      </div>
      {/* One line each; the whole text shows on hover. */}
      {textOrNothing(context.page_title) ? (
        <div className="small truncate" title={context.page_title ?? undefined}>
          {context.page_title}
        </div>
      ) : null}
      {synopsis ? <p className="clamp-2 small">{synopsis}</p> : null}
      {textOrNothing(context.agent_description) ? <p className="clamp-2 small muted">{context.agent_description}</p> : null}
      <div className="row space-between small muted">
        <span className="truncate" title={context.url_domain ?? undefined}>
          {context.url_domain ?? ""}
        </span>
        <span>{seen ? formatDistanceToNow(seen, { addSuffix: true }) : "—"}</span>
      </div>
    </Card>
  );
}
