import { useEffect } from "react";

export const NOT_FOUND_TEXT = "404: This page could not be found.";

export function NotFound() {
  useEffect(() => {
    const previous = document.title;
    document.title = NOT_FOUND_TEXT;
    return () => {
      document.title = previous;
    };
  }, []);
  return (
    <div className="not-found">
      <h1>{NOT_FOUND_TEXT}</h1>
    </div>
  );
}
