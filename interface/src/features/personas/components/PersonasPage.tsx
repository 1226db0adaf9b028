import { useState } from "react";
import { Sparkles, UserPlus } from "lucide-react";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { SidebarTrigger } from "@/components/ui/sidebar";
import { useAuth } from "@/features/auth/store";
import { deletePersona, type Persona } from "@/lib/api/personas";
import { messageOf, requireAccessToken } from "@/lib/api/access-token";
import { useAutoFetchPersonas, usePersonasStore } from "../store";
import { PersonaDetailCard } from "./PersonaDetailCard";
import { PersonaFormDialog } from "./PersonaFormDialog";
import { PersonaGeneratorDialog } from "./PersonaGeneratorDialog";
import { PersonaTable } from "./PersonaTable";

type OpenDialog = "none" | "create" | "generate" | "details" | "edit" | "delete";

export function PersonasPage() {
  const profile = useAuth((s) => s.profile);
  const userId = profile?.id;
  useAutoFetchPersonas(userId);
  const [dialog, setDialog] = useState<OpenDialog>("none");
  const [selected, setSelected] = useState<Persona | null>(null);
  const [, setDeleting] = useState(false);

  const reload = () => void usePersonasStore.getState().fetchPersonas(userId, { showLoader: false });
  const forget = () => {
    setDialog("none");
    setSelected(null);
  };
  const choose = (which: OpenDialog) => (p: Persona) => {
    setSelected(p);
    setDialog(which);
  };

  const confirmDelete = async () => {
    const persona = selected;
    setDialog("none");
    if (!persona) return;
    setDeleting(true);
    try {
      const token = await requireAccessToken();
      await deletePersona(persona.id, token);
      toast.success("Persona deleted successfully");
      setSelected(null);
      reload();
    } catch (e) {
      toast.error("Failed to delete persona", { description: messageOf(e, "Unknown error") });
    } finally {
      setDeleting(false);
    }
  };

  return (
    <section className="page" data-testid="personas-page">
      <header className="page-header row space-between">
        <div className="row">
          <SidebarTrigger />
          <h1>User Personas</h1>
        </div>
        <div className="row">
          <Button onClick={() => setDialog("create")}>
            <UserPlus size={16} aria-hidden="true" /> Create Persona
          </Button>
          <Button variant="outline" onClick={() => setDialog("generate")}>
            <Sparkles size={16} aria-hidden="true" /> Generate with AI
          </Button>
        </div>
      </header>
      <p className="muted">Define user personas to guide AI-powered test flow generation with realistic user behaviors and goals.</p>
      <section className="card stack">
        <div>
          <h2 className="card-title">Persona Library</h2>
          <p className="muted small">Search by name or description; optional filters stay hidden until you need them.</p>
        </div>
        <PersonaTable userId={userId} onView={choose("details")} onEdit={choose("edit")} onDelete={choose("delete")} />
      </section>

      <PersonaFormDialog open={dialog === "create"} onOpenChange={(o) => !o && forget()} onSuccess={reload} />
      <PersonaFormDialog
        open={dialog === "edit"}
        persona={dialog === "edit" ? selected : null}
        onOpenChange={(o) => !o && forget()}
        onSuccess={() => {
          setSelected(null);
          reload();
        }}
      />
      <PersonaGeneratorDialog open={dialog === "generate"} onOpenChange={(o) => setDialog(o ? "generate" : "none")} onSuccess={reload} />
      <Dialog open={dialog === "details"} onOpenChange={(o) => !o && forget()} title="Persona Details" className="dialog-wide">
        {selected ? <PersonaDetailCard persona={selected} /> : null}
      </Dialog>
      <Dialog
        open={dialog === "delete"}
        onOpenChange={(o) => !o && setDialog("none")}
        title="Delete Persona"
        description={`Are you sure you want to delete "${selected?.name ?? ""}"? This action cannot be undone. The persona will be archived and no longer available for new test flows.`}
        footer={
          <>
            <Button variant="outline" onClick={() => setDialog("none")}>
              Cancel
            </Button>
            <Button variant="danger" onClick={() => void confirmDelete()}>
              Delete
            </Button>
          </>
        }
      />
    </section>
  );
}
