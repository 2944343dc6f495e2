export function App() {
  return (
    <main
      data-testid="placeholder"
      className="flex h-full flex-col items-center justify-center gap-3"
    >
      <div className="flex h-14 w-14 items-center justify-center rounded-xl bg-coral text-3xl font-bold text-white">
        T
      </div>
      <p className="text-text-muted">云帆鹿 · Tavrilon</p>
    </main>
  );
}
