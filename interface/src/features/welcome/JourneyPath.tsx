import { Fragment, useEffect, useRef, useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { ArrowRight, CloudSunRain, Compass, Play } from "lucide-react";
import { cn } from "@/components/ui/cn";
import { PixelMascot, type MascotCharacter, type MascotPose } from "./PixelMascot";
import { TrackConnector } from "./TrackConnector";
import "./welcome.css";

/** A click lets the mascot celebrate for this long before the journey card navigates. */
export const JOURNEY_NAVIGATION_DELAY_MS = 200;

export function journeySteps(projectId?: string) {
  const project = projectId ? encodeURIComponent(projectId) : undefined;
  return [
    {
      step: 1,
      title: "Discovery",
      description: "Explore your app to discover pages, flows, and testable interactions automatically.",
      character: "explorer" as const,
      icon: <Compass size={16} aria-hidden="true" />,
      href: project ? `/discovery/new?project=${project}` : "/discovery/sessions",
    },
    {
      step: 2,
      title: "Test Flows",
      description: "Generate or create test cases from discovered patterns and user journeys.",
      character: "builder" as const,
      icon: <CloudSunRain size={16} aria-hidden="true" />,
      href: project ? `/flows?projectId=${project}` : "/flows",
    },
    {
      step: 3,
      title: "Executions",
      description: "Run your tests and review results with detailed step-by-step reports.",
      character: "runner" as const,
      icon: <Play size={16} aria-hidden="true" />,
      href: "/executions",
    },
  ];
}

export interface JourneyStepCardProps {
  step: number;
  title: string;
  description: string;
  character: MascotCharacter;
  href: string;
  icon: ReactNode;
  className?: string;
}

export function JourneyStepCard({ step, title, description, character, href, icon, className }: JourneyStepCardProps) {
  const navigate = useNavigate();
  const [pose, setPose] = useState<MascotPose>("idle");
  const [hover, setHover] = useState(false);
  const [shown, setShown] = useState(false);
  const ref = useRef<HTMLAnchorElement>(null);
  const pending = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // Rises into place the first time 30 % of it is visible, and only then.
  useEffect(() => {
    const node = ref.current;
    if (!node || typeof IntersectionObserver === "undefined") {
      setShown(true);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setShown(true);
          observer.disconnect();
        }
      },
      { threshold: 0.3 },
    );
    observer.observe(node);
    return () => observer.disconnect();
  }, []);

  useEffect(() => () => clearTimeout(pending.current), []);

  return (
    <a
      ref={ref}
      href={href}
      className={cn("journey-card", shown && "in-view", hover && "hovered", className)}
      style={{ animationDelay: `${(step - 1) * 0.15}s` }}
      data-testid={`journey-step-${step}`}
      onMouseEnter={() => {
        setHover(true);
        setPose("action");
      }}
      onMouseLeave={() => {
        setHover(false);
        setPose("idle");
      }}
      onClick={(e) => {
        e.preventDefault();
        setPose("celebrating");
        clearTimeout(pending.current);
        pending.current = setTimeout(() => navigate(href), JOURNEY_NAVIGATION_DELAY_MS);
      }}
    >
      <span className="journey-step-number">{step}</span>
      <PixelMascot character={character} pose={pose} size="lg" />
      <span className="journey-title row">
        {icon}
        <strong>{title}</strong>
      </span>
      <span className="journey-description clamp-lines-2">{description}</span>
      <ArrowRight size={16} className="journey-arrow" aria-hidden="true" />
    </a>
  );
}

export function JourneyPath({ projectId, className }: { projectId?: string; className?: string }) {
  const steps = journeySteps(projectId);
  return (
    <div className={cn("journey-path", className)}>
      {steps.map((s, i) => (
        <Fragment key={s.step}>
          {i > 0 ? (
            <span className="journey-connector">
              <span className="only-wide">
                <TrackConnector orientation="horizontal" />
              </span>
              <span className="only-narrow">
                <TrackConnector orientation="vertical" />
              </span>
            </span>
          ) : null}
          <JourneyStepCard {...s} />
        </Fragment>
      ))}
    </div>
  );
}
