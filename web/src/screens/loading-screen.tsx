import { Notice } from "../components/ui/notice";

export function LoadingScreen({ error }: { error: string }) {
  return (
    <div className="flex h-full items-center justify-center px-7">
      {error ? (
        <Notice>{error}</Notice>
      ) : (
        <span role="status" aria-label="Loading" className="relative flex size-2">
          <span className="absolute inset-0 animate-ping rounded-full bg-brand" />
          <span className="relative size-2 rounded-full bg-brand" />
        </span>
      )}
    </div>
  );
}
