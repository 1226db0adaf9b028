export type PageItem = number | "ellipsis";

/** The page buttons to show: every page when few, else the ends, the current neighbourhood and gaps. */
export function pageList(currentPage: number, totalPages: number, siblingCount = 1): PageItem[] {
  const t = siblingCount;
  const n = totalPages;
  const c = currentPage;
  const range = (from: number, to: number) => Array.from({ length: Math.max(0, to - from + 1) }, (_, i) => from + i);
  // Up to 2t+5 pages every page fits in the row an ellipsis layout would take;
  // an ellipsis there would stand for no page or a single one.
  if (n <= 2 * t + 5) return range(0, n - 1);
  const left = Math.max(c - t, 1);
  const right = Math.min(c + t, n - 2);
  const leftGap = left > 1;
  const rightGap = right < n - 2;
  if (!leftGap && rightGap) return [...range(0, 2 * t + 2), "ellipsis", n - 1];
  if (leftGap && !rightGap) return [0, "ellipsis", ...range(n - (2 * t + 3), n - 1)];
  return [0, "ellipsis", ...range(left, right), "ellipsis", n - 1];
}

export interface PaginationProps {
  currentPage: number;
  totalPages: number;
  onPageChange: (page: number) => void;
  siblingCount?: number;
  showFirstLast?: boolean;
}

export function Pagination({ currentPage, totalPages, onPageChange, siblingCount = 1, showFirstLast = true }: PaginationProps) {
  const last = totalPages - 1;
  const atStart = currentPage <= 0;
  const atEnd = currentPage >= last;
  const items = pageList(currentPage, totalPages, siblingCount);
  return (
    <nav className="pagination" aria-label="Pagination">
      {showFirstLast ? (
        <button type="button" className="page-btn" aria-label="Go to first page" disabled={atStart} onClick={() => onPageChange(0)}>
          «
        </button>
      ) : null}
      <button
        type="button"
        className="page-btn"
        aria-label="Go to previous page"
        disabled={atStart}
        onClick={() => onPageChange(currentPage - 1)}
      >
        ‹
      </button>
      {items.map((item, i) =>
        item === "ellipsis" ? (
          <span key={`gap-${i}`} className="page-gap">
            ...
          </span>
        ) : (
          <button
            key={item}
            type="button"
            className={`page-btn${item === currentPage ? " current" : ""}`}
            aria-label={`Go to page ${item + 1}`}
            aria-current={item === currentPage ? "page" : undefined}
            onClick={() => onPageChange(item)}
          >
            {item + 1}
          </button>
        ),
      )}
      <button type="button" className="page-btn" aria-label="Go to next page" disabled={atEnd} onClick={() => onPageChange(currentPage + 1)}>
        ›
      </button>
      {showFirstLast ? (
        <button type="button" className="page-btn" aria-label="Go to last page" disabled={atEnd} onClick={() => onPageChange(last)}>
          »
        </button>
      ) : null}
    </nav>
  );
}
