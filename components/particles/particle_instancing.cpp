/*
 * Draws the particles of every container linked to the "particles" input as one instanced draw per
 * container and pass, using a mesh made of kParticleMeshCopies copies. Update queues a render item
 * whose callback is Draw. Draw first runs the container's lifecycle step through
 * UpdateForRendering, then binds the container's three buffers, the mesh and CPU-side parameter
 * blocks before drawing. The blended form uses a quad mesh, the particle target and only the
 * deferred pass. The other form uses a tetrahedron mesh, the G-buffer, and both the deferred and
 * shadow-map passes.
 */
#include "components/particles/particle_instancing.h"

#include "components/particles/particlecontainerfx.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "graph/cvar_register.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred_lights.h"
#include "renderer/instance_buffers.h"
#include "renderer/material_table.h"
#include "scene/geometry.h"
#include "scene/material.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

using namespace gl;

ParticleInstancingRenderer::ParticleInstancingRenderer(int32_t typeId, const std::string& name,
                                                       const char* className, bool blended)
    : EngineComponent(typeId, name), m_className(className), m_blended(blended)
{
    // The new node becomes current so that the size parameter registered below lands in this
    // component's branch.
    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_parameterNode.get();
    m_mesh = particleMeshBuild(blended ? ParticleMesh::Quad : ParticleMesh::Tetrahedron);
    CvarTreeRegisterFloat(&m_size, "size", 1.0f, 0.0f, 5.0f);
    // Only the blended renderer lets its size be keyframed.
    if (blended)
        m_size.keyframable = 1;
    particleMaterialSlotCreate(m_slot, blended ? "flat_quad_instancing" : "flat_cube_instancing");
    m_parameterNode->owner = this;
    m_objInput = AddInput("obj", {PinType::Object}, false);
    m_particlesInput = AddInput("particles", {PinType::Particles}, false);
}

ParticleInstancingRenderer::~ParticleInstancingRenderer()
{
    geomReleaseGPU(m_mesh);
}

bool ParticleInstancingRenderer::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = nullptr;
    *rotation = nullptr;
    *scale = nullptr;
    return true;
}

void ParticleInstancingRenderer::OnInputChanged(int32_t pinId)
{
    if (pinId == m_objInput->id)
        Rebuild();
}

void ParticleInstancingRenderer::Update(RenderList& renderList, const Timestep&)
{
    // The material record is appended anew on each Update, and Draw passes the resulting index to
    // the shader both as a uniform and in the parameter block.
    m_materialIndex = particleMaterialRecordAppend(m_slot, true, true, false);
    RenderItem item(
        [this](Camera* camera, const Matrix* matrix, Renderer::Pass pass, const Timestep& timestep) {
            Draw(camera, *matrix, pass, timestep);
        },
        this, Matrix::Identity());
    // Blended particles go to the particle target, and the opaque ones go into the G-buffer with
    // the other deferred geometry.
    item.target = m_blended ? RenderItem::TargetParticles : RenderItem::TargetGBuffer;
    renderList.items.push_back(std::move(item));
}

void ParticleInstancingRenderer::Draw(Camera* camera, const Matrix& model, Renderer::Pass pass,
                                      const Timestep& timestep)
{
    if (!m_slot.material)
        return;
    // The blended renderer draws only in the deferred pass; the opaque one also draws in the
    // shadow-map pass.
    if (m_blended ? pass != Renderer::Deferred : (pass != Renderer::Deferred && pass != Renderer::Shadowmap))
        return;
    const std::string scopeName = fmt::format("{0}:{1}:{2}", m_className, name, PassName(pass));
    ProfileScope scope(scopeName.c_str());
    if (m_mesh->vertexCount == 0)
        return;
    // Geometry changes are uploaded lazily, at the first draw after they happen.
    if (geomIsDirty(m_mesh))
        geomUpload(m_mesh);

    for (int32_t link : m_particlesInput->connections) {
        const ParticleLink found = particleLinkFind(link);
        if (!found.container)
            continue;
        particlecontainerfx& container = *found.container;
        // Runs the container's lifecycle dispatch before its buffers are read. Several renderers
        // on one container share a single step per frame, because the container guards against
        // running twice.
        container.UpdateForRendering();
        const ParticleBufferSet& buffers = container.Buffers();
        // An empty pool, such as one left after a refused allocation, has nothing to draw.
        if (buffers.capacity <= 0)
            continue;

        GFXAPI::RenderState state = GFXAPI::renderStateTop();
        if (m_blended) {
            state.cullMode = GFXAPI::CULL_NONE;
            state.blendSrc = 1;
            state.blendDst = 1;
            state.blendEquation = 1;
            state.depthWrite = 0;
        } else {
            state.depthWrite = 1;
        }
        state.depthTest = 1;
        GFXAPI::DrawScope draw;
        // When the scope cannot begin, this link is skipped without calling drawScopeEnd.
        if (!GFXAPI::drawScopeBegin(draw, m_slot.material, pass, GFXAPI::fbCurrent, state, timestep))
            continue;
        ShaderProgram* program = draw.program;
        shaderSetUniformValue(program, "materialIndex", UniformInt, &m_materialIndex, sizeof m_materialIndex);

        BufferBindings bindings = bufferBindingsStandard();
        bufferBindingsAddGeometryInfo(bindings, *m_mesh);
        bufferBindingsAddParticles(bindings, buffers);
        bufferBindingsAddInstances(bindings, nullptr);
        {
            GLDebugGroup group(
                fmt::format("RenderParticlesInstanced:{0} : {1} : {2}", name, found.output->name, PassName(pass)));
            InstancedMeshParams params;
            params.size = m_size.value[0];
            params.copies = int32_t(kParticleMeshCopies);
            // This is the per-copy vertex count: the shift divides by 128, so 512 vertices give 4
            // per copy.
            params.verticesPerCopy = m_mesh->vertexCount >> 7;
            params.materialIndex = m_materialIndex;
            params.lightCount = int32_t(deferredLightList.size());
            const TransformParams transform = transformParamsMake(model, camera);
            // The opaque shader gets only the first 12 bytes (size, copies, verticesPerCopy); the
            // blended one gets all 20, including materialIndex and lightCount.
            bindings["InstancedMeshParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &params,
                                                     m_blended ? 20u : 12u, 0};
            bindings["TransformParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &transform, sizeof transform, 0};
            GFXAPI::bindUniformBlocks(program, bindings);
            const int32_t capacity = buffers.capacity;
            shaderSetUniformValue(program, "particle_buffer_capacity", UniformInt, &capacity, sizeof capacity);

            // Recorded for LastInstances and then used as the draw's instance count.
            m_lastInstances = particleMeshInstances(capacity);
            const uint32_t indexCount = particleMeshIndexCount(*m_mesh);
            shaderSetBuiltinBuffersMask(m_mesh, program);
            deferredBindMaterialTextures(*program);
            deferredBindLightSamplers(*program);
            // The draw reads indices from the index buffer of the mesh's first slot, starting at
            // offset zero since the pointer is null.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_mesh->slots[0]->indexBuffer->glName);
            glDrawElementsInstanced(GL_TRIANGLES, GLsizei(indexCount), GL_UNSIGNED_INT, nullptr,
                                    GLsizei(m_lastInstances));
            ++m_drawCount;
        }
        GFXAPI::drawScopeEnd(draw);
    }
}
