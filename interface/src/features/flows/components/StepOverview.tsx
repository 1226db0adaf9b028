import { useEffect, useState } from "react";
import { DndContext, KeyboardSensor, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from "@dnd-kit/core";
import { SortableContext, arrayMove, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import type { StepRecord } from "../step-model";
import { getActionOption } from "../vocabulary";

interface OverviewStep extends StepRecord {
  id: string;
}

function Row({ step, index, active, disabled, onSelect }: { step: OverviewStep; index: number; active: boolean; disabled: boolean; onSelect: () => void }) {
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({ id: step.id, disabled });
  const number = typeof step.step_number === "number" ? step.step_number : index + 1;
  const option = getActionOption(String(step.action_type ?? ""));
  const name = typeof step.name === "string" && step.name ? step.name : "Untitled Step";
  return (
    <li
      ref={setNodeRef}
      style={{ transform: CSS.Transform.toString(transform), transition }}
      className={`overview-row ${active ? "is-active" : ""} ${isDragging ? "is-dragging" : ""}`}
      data-testid="overview-row"
      data-step-id={step.id}
    >
      <button type="button" className="drag-handle" aria-label={`Drag to reorder step ${number}`} disabled={disabled} {...attributes} {...listeners}>
        ⠿
      </button>
      <button type="button" className="overview-select" onClick={onSelect} disabled={disabled}>
        <span className="badge badge-secondary">{number}</span>
        <span aria-hidden="true">{option?.icon ?? "•"}</span>
        <span className="truncate">{name}</span>
      </button>
    </li>
  );
}

export function StepOverview({
  steps,
  activeStepId,
  onSelect,
  onMove,
}: {
  steps: OverviewStep[];
  activeStepId: string | null;
  onSelect: (stepId: string) => void;
  /** Sends the move; throws when the cloud refuses it. */
  onMove: (stepId: string, targetPosition: number) => Promise<void>;
}) {
  const [order, setOrder] = useState(steps);
  const [saving, setSaving] = useState(false);
  useEffect(() => setOrder(steps), [steps]);
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 5 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );

  const onDragEnd = async ({ active, over }: DragEndEvent) => {
    if (!over || active.id === over.id) return;
    const from = order.findIndex((s) => s.id === active.id);
    const to = order.findIndex((s) => s.id === over.id);
    if (from < 0 || to < 0) return;
    setOrder(arrayMove(order, from, to));
    setSaving(true);
    try {
      await onMove(String(active.id), to + 1);
    } catch (e) {
      setOrder(steps);
      console.error("Move step failed in minimap, rolled back:", e);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Card className="step-overview">
      <CardHeader>
        <CardTitle>Step Overview</CardTitle>
        {steps.length ? <CardDescription>Click a step to jump to it. Drag to change the order.</CardDescription> : null}
      </CardHeader>
      <CardContent>
        {!steps.length ? (
          <p className="muted small">Add steps to your flow to see them here.</p>
        ) : (
          <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={(e) => void onDragEnd(e)}>
            <SortableContext items={order.map((s) => s.id)} strategy={verticalListSortingStrategy}>
              <ol className="overview-list" aria-busy={saving}>
                {order.map((s, i) => (
                  <Row key={s.id} step={s} index={i} active={s.id === activeStepId} disabled={saving} onSelect={() => onSelect(s.id)} />
                ))}
              </ol>
            </SortableContext>
          </DndContext>
        )}
        {saving ? (
          <span className="sr-only" role="status">
            Saving new step order...
          </span>
        ) : null}
      </CardContent>
    </Card>
  );
}
