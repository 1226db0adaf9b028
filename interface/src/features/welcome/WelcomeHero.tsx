import { Compass, FolderPlus, Users } from "lucide-react";
import { Button } from "@/components/ui/button";
import { cn } from "@/components/ui/cn";
import { JourneyPath } from "./JourneyPath";
import "./welcome.css";

export interface WelcomeHeroProps {
  displayName?: string;
  isNewUser: boolean;
  projectId?: string;
  onStartDiscovery: () => void;
  onCreateProject: () => void;
  onViewPersonas: () => void;
  className?: string;
}

/** The welcome banner of the projects page: greeting, the three-step journey and quick actions. */
export function WelcomeHero({ displayName = "there", isNewUser, projectId, onStartDiscovery, onCreateProject, onViewPersonas, className }: WelcomeHeroProps) {
  return (
    <section className={cn("welcome-hero", className)} aria-label="Welcome">
      <div className="hero-backdrop" aria-hidden="true">
        <span className="hero-spot spot-a" />
        <span className="hero-spot spot-b" />
        <span className="hero-grid" />
        <span className="hero-zigzag top" />
        <span className="hero-zigzag bottom" />
      </div>
      <h2 className="hero-title fade-up" style={{ animationDelay: "0.1s", animationDuration: "0.4s" }}>
        {isNewUser ? "Welcome to Korvane!" : `Welcome back, ${displayName}`}
      </h2>
      <p className="hero-subtitle muted fade-up" style={{ animationDelay: "0.2s", animationDuration: "0.4s" }}>
        {isNewUser
          ? "Let's get you started with AI-powered black-box QA testing. Follow the journey below!"
          : "Orchestrate discoveries, forge test flows, and run executions across your projects."}
      </p>
      <div className="fade-up rise-20" style={{ animationDelay: "0.3s", animationDuration: "0.5s" }}>
        <JourneyPath projectId={projectId} />
      </div>
      <div className="hero-actions fade-in" style={{ animationDelay: "0.5s" }}>
        <Button variant="outline" onClick={onViewPersonas}>
          <Users size={16} aria-hidden="true" /> User Personas
        </Button>
        <Button onClick={onStartDiscovery}>
          <Compass size={16} aria-hidden="true" /> Start Discovery
        </Button>
        {isNewUser ? (
          <Button variant="secondary" onClick={onCreateProject}>
            <FolderPlus size={16} aria-hidden="true" /> New Project
          </Button>
        ) : null}
      </div>
    </section>
  );
}
