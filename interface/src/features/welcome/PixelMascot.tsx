import { useEffect, useState } from "react";
import { cn } from "@/components/ui/cn";
import "./welcome.css";

export type MascotPose = "idle" | "action" | "celebrating";
export type MascotSize = "sm" | "md" | "lg" | "xl";
export type MascotCharacter = "explorer" | "builder" | "runner";

export const MASCOT_SIZES: Record<MascotSize, number> = { sm: 48, md: 64, lg: 96, xl: 128 };

/** One pause between blinks, drawn when the interface loads and shared by every character. */
export const BLINK_PAUSE_MS = 3_000 + Math.random() * 2_000;
const BLINK_MS = 150;

function useBlink(active: boolean): boolean {
  const [closed, setClosed] = useState(false);
  useEffect(() => {
    if (!active) {
      setClosed(false);
      return;
    }
    let open: ReturnType<typeof setTimeout> | undefined;
    const cycle = setInterval(() => {
      setClosed(true);
      open = setTimeout(() => setClosed(false), BLINK_MS);
    }, BLINK_PAUSE_MS + BLINK_MS);
    return () => {
      clearInterval(cycle);
      clearTimeout(open);
    };
  }, [active]);
  return closed;
}

type Rect = [x: number, y: number, w: number, h: number, fill: string];
const px = (rects: Rect[]) => rects.map(([x, y, w, h, fill], i) => <rect key={i} x={x} y={y} width={w} height={h} fill={fill} />);

const SKIN = "#f4c39b";
const DARK = "#1f2937";

function Eyes({ closed, y = 9 }: { closed: boolean; y?: number }) {
  return (
    <g className="mascot-eyes" style={{ transform: closed ? "scaleY(0.1)" : undefined, transformOrigin: `16px ${y + 1}px` }}>
      {px([
        [12, y, 2, 2, DARK],
        [18, y, 2, 2, DARK],
      ])}
    </g>
  );
}

function Explorer({ closed }: { closed: boolean }) {
  return (
    <>
      <circle className="explorer-glow" cx="16" cy="9" r="9" fill="#fde68a" />
      <g className="explorer-body">
        {px([
          [10, 3, 12, 3, "#92400e"],
          [10, 6, 12, 8, SKIN],
          [9, 14, 14, 10, "#2563eb"],
        ])}
        <Eyes closed={closed} />
        <g className="explorer-arm-left">{px([[6, 15, 3, 8, "#2563eb"]])}</g>
        <g className="explorer-arm-right">
          {px([[23, 15, 3, 8, "#2563eb"]])}
          <rect x="24" y="23" width="4" height="4" fill="#22d3ee" transform="rotate(45 26 25)" />
        </g>
        <g className="explorer-leg-left">{px([[10, 24, 5, 9, "#374151"]])}</g>
        <g className="explorer-leg-right">{px([[17, 24, 5, 9, "#374151"]])}</g>
      </g>
    </>
  );
}

function Builder({ closed }: { closed: boolean }) {
  return (
    <g className="builder-figure">
      {px([
        [9, 2, 14, 4, "#f59e0b"],
        [10, 6, 12, 8, SKIN],
        [9, 14, 14, 11, "#ea580c"],
        [6, 15, 3, 8, "#ea580c"],
        [10, 25, 5, 9, "#374151"],
        [17, 25, 5, 9, "#374151"],
      ])}
      <Eyes closed={closed} />
      <g className="builder-arm">
        {px([
          [23, 15, 3, 8, "#ea580c"],
          [24, 8, 2, 8, "#78350f"],
          [21, 6, 8, 3, "#6b7280"],
        ])}
      </g>
      <g className="builder-sparks">
        {px([
          [28, 4, 2, 2, "#facc15"],
          [30, 8, 2, 2, "#fb923c"],
          [26, 1, 2, 2, "#fde047"],
        ])}
      </g>
    </g>
  );
}

function Runner({ closed }: { closed: boolean }) {
  return (
    <g className="runner-figure">
      <g className="runner-speed">
        {px([
          [0, 20, 6, 1, "#94a3b8"],
          [1, 24, 8, 1, "#94a3b8"],
          [0, 28, 5, 1, "#94a3b8"],
        ])}
      </g>
      <g className="runner-cart">
        {px([
          [12, 4, 10, 8, SKIN],
          [11, 2, 12, 3, "#16a34a"],
          [12, 12, 10, 6, "#16a34a"],
          [7, 16, 20, 10, "#b45309"],
        ])}
        <Eyes closed={closed} y={7} />
      </g>
      <g className="runner-wheel" style={{ transformOrigin: "11px 29px" }}>
        {px([
          [8, 26, 6, 6, DARK],
          [10, 28, 2, 2, "#9ca3af"],
        ])}
      </g>
      <g className="runner-wheel" style={{ transformOrigin: "23px 29px" }}>
        {px([
          [20, 26, 6, 6, DARK],
          [22, 28, 2, 2, "#9ca3af"],
        ])}
      </g>
    </g>
  );
}

const CHARACTERS = { explorer: Explorer, builder: Builder, runner: Runner } as const;

/** A small pixel-art character; it moves by its pose and blinks while idle. */
export function PixelMascot({
  character,
  pose = "idle",
  size = "md",
  className,
}: {
  character: MascotCharacter;
  pose?: MascotPose;
  size?: MascotSize;
  className?: string;
}) {
  const closed = useBlink(pose === "idle");
  const Character = CHARACTERS[character] ?? Explorer;
  const side = MASCOT_SIZES[size] ?? MASCOT_SIZES.md;
  return (
    <svg
      viewBox="0 0 32 36"
      width={side}
      height={side}
      shapeRendering="crispEdges"
      aria-hidden="true"
      className={cn("pixel-mascot", `mascot-${character}`, `pose-${pose}`, className)}
      data-pose={pose}
      data-character={character}
    >
      <Character closed={closed} />
    </svg>
  );
}
