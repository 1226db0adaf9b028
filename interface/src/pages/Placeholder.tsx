export function Placeholder({ title, note }: { title: string; note?: string }) {
  return (
    <section className="page">
      <header className="page-header">
        <h1>{title}</h1>
      </header>
      <p className="muted">{note ?? "This area is on its way."}</p>
    </section>
  );
}
