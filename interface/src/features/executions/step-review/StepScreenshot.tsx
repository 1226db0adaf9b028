import * as RadixDialog from "@radix-ui/react-dialog";
import { useState } from "react";
import { useSignedImageUrl } from "@/lib/records/signed-image";

export function StepScreenshot({
  screenshotPath,
  alt = "Step screenshot",
  showZoomButton = true,
  bucket,
}: {
  screenshotPath?: string | null;
  alt?: string;
  showZoomButton?: boolean;
  bucket?: string;
}) {
  const { signedUrl, isLoading, error } = useSignedImageUrl(screenshotPath, { bucket });
  // An address that was signed but whose image the webview could not load (gone, or not
  // admitted by the content policy) reads as a failed screenshot, not as an empty box.
  const [brokenUrl, setBrokenUrl] = useState<string | null>(null);
  if (!screenshotPath) return <div className="shot-box muted">No screenshot</div>;
  if (isLoading) return <div className="shot-box skeleton" data-testid="screenshot-placeholder" />;
  if (error || !signedUrl || brokenUrl === signedUrl)
    return <div className="shot-box muted">Failed to load screenshot</div>;
  return (
    <div className="shot">
      <img src={signedUrl} alt={alt} onError={() => setBrokenUrl(signedUrl)} />
      {showZoomButton ? (
        <RadixDialog.Root>
          <RadixDialog.Trigger className="shot-zoom" aria-label="Zoom screenshot">
            ⤢
          </RadixDialog.Trigger>
          <RadixDialog.Portal>
            <RadixDialog.Overlay className="dialog-overlay" />
            <RadixDialog.Content className="dialog-content shot-viewer">
              <RadixDialog.Title className="sr-only">{alt}</RadixDialog.Title>
              <RadixDialog.Description className="sr-only">Full-size screenshot viewer</RadixDialog.Description>
              <img src={signedUrl} alt={alt} />
              <RadixDialog.Close className="shot-close" aria-label="Close">
                ×
              </RadixDialog.Close>
            </RadixDialog.Content>
          </RadixDialog.Portal>
        </RadixDialog.Root>
      ) : null}
    </div>
  );
}
