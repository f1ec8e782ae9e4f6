// ---- INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK ----


#include <shaders/emitters/primitive_emitter_inl.comp>

layout (std140, row_major) buffer VM0
{
	ParticleEmitterPrimitive_Params VM0_params;
};

// ---- INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK ----


{
	if (!prt_is_alive(p.state))
	{
		int pending = atomicAdd(VM0_params.pending, -1);
		if (pending > 0)
		{
			particle_emitter_primitive_emit(VM0_params, p, id);
		}
	}
}

