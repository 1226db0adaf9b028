import { Slot } from "@radix-ui/react-slot";
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
  type ButtonHTMLAttributes,
  type HTMLAttributes,
  type ReactNode,
} from "react";
import { cn } from "./cn";
import { Tooltip } from "./tooltip";
import "./kit.css";

// A sidebar that collapses to a rail of icons. The state lives in the provider,
// so it stays while the pages inside change.

type SidebarState = "expanded" | "collapsed";

interface SidebarContextValue {
  state: SidebarState;
  open: boolean;
  setOpen(open: boolean): void;
  toggleSidebar(): void;
}

const SidebarContext = createContext<SidebarContextValue | null>(null);

export function useSidebar(): SidebarContextValue {
  const value = useContext(SidebarContext);
  if (!value) throw new Error("useSidebar must be used within a SidebarProvider.");
  return value;
}

const SIDEBAR_KEYBOARD_SHORTCUT = "b";

export function SidebarProvider({
  defaultOpen = true,
  open: openProp,
  onOpenChange,
  className,
  children,
  ...props
}: HTMLAttributes<HTMLDivElement> & { defaultOpen?: boolean; open?: boolean; onOpenChange?: (open: boolean) => void }) {
  const [own, setOwn] = useState(defaultOpen);
  const open = openProp ?? own;
  const setOpen = useCallback(
    (value: boolean) => {
      if (onOpenChange) onOpenChange(value);
      else setOwn(value);
    },
    [onOpenChange],
  );
  const toggleSidebar = useCallback(() => setOpen(!open), [open, setOpen]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === SIDEBAR_KEYBOARD_SHORTCUT && (e.metaKey || e.ctrlKey)) {
        e.preventDefault();
        toggleSidebar();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [toggleSidebar]);

  const value = useMemo<SidebarContextValue>(
    () => ({ state: open ? "expanded" : "collapsed", open, setOpen, toggleSidebar }),
    [open, setOpen, toggleSidebar],
  );
  return (
    <SidebarContext.Provider value={value}>
      <div data-slot="sidebar-wrapper" className={cn("ui-sidebar-wrapper", className)} {...props}>
        {children}
      </div>
    </SidebarContext.Provider>
  );
}

export function Sidebar({
  collapsible = "icon",
  className,
  children,
  ...props
}: HTMLAttributes<HTMLElement> & { collapsible?: "icon" | "none" }) {
  const { state } = useSidebar();
  const shown = collapsible === "none" ? "expanded" : state;
  return (
    <aside data-slot="sidebar" data-state={shown} data-collapsible={shown === "collapsed" ? collapsible : ""} className={cn("ui-sidebar", className)} {...props}>
      {children}
    </aside>
  );
}

export function SidebarTrigger({ className, onClick, ...props }: ButtonHTMLAttributes<HTMLButtonElement>) {
  const { toggleSidebar } = useSidebar();
  return (
    <button
      type="button"
      data-slot="sidebar-trigger"
      aria-label="Toggle Sidebar"
      className={cn("btn btn-ghost btn-icon ui-sidebar-trigger", className)}
      onClick={(e) => {
        onClick?.(e);
        toggleSidebar();
      }}
      {...props}
    >
      <span aria-hidden="true">☰</span>
    </button>
  );
}

/** The thin strip along the sidebar's edge that toggles it. */
export function SidebarRail({ className, ...props }: ButtonHTMLAttributes<HTMLButtonElement>) {
  const { toggleSidebar } = useSidebar();
  return (
    <button
      type="button"
      data-slot="sidebar-rail"
      aria-label="Toggle Sidebar"
      tabIndex={-1}
      title="Toggle Sidebar"
      className={cn("ui-sidebar-rail", className)}
      onClick={toggleSidebar}
      {...props}
    />
  );
}

export function SidebarInset({ className, ...props }: HTMLAttributes<HTMLElement>) {
  return <main data-slot="sidebar-inset" className={cn("ui-sidebar-inset", className)} {...props} />;
}

const div = (slot: string, base: string) =>
  function SidebarPart({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
    return <div data-slot={slot} className={cn(base, className)} {...props} />;
  };

export const SidebarHeader = div("sidebar-header", "ui-sidebar-header");
export const SidebarContent = div("sidebar-content", "ui-sidebar-content");
export const SidebarFooter = div("sidebar-footer", "ui-sidebar-footer");
export const SidebarGroup = div("sidebar-group", "ui-sidebar-group");
export const SidebarGroupLabel = div("sidebar-group-label", "ui-sidebar-group-label");
export const SidebarGroupContent = div("sidebar-group-content", "ui-sidebar-group-content");
export const SidebarMenuBadge = div("sidebar-menu-badge", "ui-sidebar-menu-badge");

export function SidebarSeparator({ className, ...props }: HTMLAttributes<HTMLHRElement>) {
  return <hr data-slot="sidebar-separator" className={cn("ui-sidebar-separator", className)} {...props} />;
}

export function SidebarMenu({ className, ...props }: HTMLAttributes<HTMLUListElement>) {
  return <ul data-slot="sidebar-menu" className={cn("ui-sidebar-menu", className)} {...props} />;
}

export function SidebarMenuItem({ className, ...props }: HTMLAttributes<HTMLLIElement>) {
  return <li data-slot="sidebar-menu-item" className={cn("ui-sidebar-menu-item", className)} {...props} />;
}

export interface SidebarMenuButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  asChild?: boolean;
  isActive?: boolean;
  size?: "default" | "sm" | "lg";
  /** Shown to the right while the sidebar is collapsed to icons. */
  tooltip?: ReactNode;
  /** Shown to the right while the sidebar is expanded (beside the item, never over the next one). */
  hint?: ReactNode;
}

export function SidebarMenuButton({ asChild, isActive = false, size = "default", tooltip, hint, className, ...props }: SidebarMenuButtonProps) {
  const { state } = useSidebar();
  const Comp = asChild ? Slot : "button";
  const button = (
    <Comp
      data-slot="sidebar-menu-button"
      data-active={isActive}
      data-size={size}
      className={cn("ui-sidebar-menu-button", className)}
      {...(asChild ? {} : { type: "button" as const })}
      {...props}
    />
  );
  const content = state === "collapsed" ? tooltip : hint;
  if (!content) return button;
  return (
    <Tooltip side="right" content={content}>
      {button}
    </Tooltip>
  );
}
